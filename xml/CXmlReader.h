#pragma once

#include "XmlRecordTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class XmlOpenElements;

// A read-only XML document: one pass indexes every element, then a cursor of
// three positions (parent, main, child) walks the index and reads element
// text. Names and text stay in the document copy; nothing is allocated per
// element but its 32-byte record.
//
// Any bytes are accepted: a NUL byte ends the document as its end does, and
// a damaged document still yields the elements that could be read.
class CXmlReader
{
public:
    // Has no role in reading.
    class CBase64Coder
    {
    public:
        virtual ~CBase64Coder() = default;
    };

    // Longest document taken; offsets are 32-bit.
    static constexpr size_t MAX_DOCUMENT = 0x7FFFFFF0;

    // Element record flags (the low 16 bits hold the element's depth).
    static constexpr int32_t FLAG_LEVEL_MASK = 0xFFFF;
    static constexpr int32_t FLAG_FIRST_CHILD = 0x80000;
    static constexpr int32_t FLAG_NOT_ENDED = 0x100000;
    static constexpr int32_t FLAG_BAD_CONTENT = 0x200000;
    static constexpr int32_t FLAG_ILL_FORMED = 0x800000;

    // Parses length bytes of text (a null text is an empty document).
    CXmlReader(const char* text, size_t length);
    ~CXmlReader();
    CXmlReader(const CXmlReader&) = delete;
    CXmlReader& operator=(const CXmlReader&) = delete;

    // Replaces the document and parses it; returns WellFormed().
    bool SetDocument(const char* text, size_t length);

    // Next element of the current level whose name matches name (null or
    // empty: any). A failed search moves nothing.
    bool FindElement(const char* name = nullptr);
    // Next child of the main element whose name matches name; finds a main
    // element first when there is none.
    bool FindChildElement(const char* name = nullptr);
    // Makes the main element the parent and its child the main position.
    bool EnterElement();
    // Back up one level: false at the top.
    bool LeaveElement();
    // The next FindElement starts again at the level's first element.
    void RewindElements();
    void RewindChildren();
    // Back to the document top.
    void Rewind();

    // Character data of the main (child) element, entities decoded; empty
    // for an element with child elements, an empty one or none.
    std::string ElementText() const;
    std::string ChildElementText() const;

    // One root element and no parse error.
    bool WellFormed() const;
    // The first parse error; empty when there was none.
    const std::string& ErrorText() const { return m_errorText; }

private:
    static constexpr int32_t START_TAG_BITS = 22;
    static constexpr int32_t START_TAG_MAX = (1 << START_TAG_BITS) - 1;
    static constexpr int32_t END_TAG_MAX = (1 << 10) - 1;

    bool ParseDocument();
    int32_t ParseElements(int32_t parent);
    void CloseNotEnded(XmlOpenElements& open, int32_t from, int32_t startRecord,
                       const std::string& mismatch);
    void GrowRecordTable(int32_t n);

    void SetTagLengths(int32_t index, int32_t startTag, int32_t endTag);
    int32_t StartTagLength(int32_t index) const;
    int32_t EndTagLength(int32_t index) const;

    int32_t FindSibling(int32_t index, const char* name) const;
    void SetPositions(int32_t parent, int32_t main, int32_t child);
    std::string TextOf(int32_t index) const;

    std::string m_document;
    std::string m_errorText;
    CBase64Coder m_base64;
    int32_t m_parent = 0;
    int32_t m_main = 0;
    int32_t m_child = 0;
    int32_t m_nextFree = 1;
    int32_t m_nodeType = 0;
    int32_t m_nodeOffset = 0;
    int32_t m_nodeLength = 0;
    int32_t m_docFlags = 0;
    XmlRecordTable m_records;

    // Where scanning stops: the first NUL byte or the document's end.
    int32_t m_end = 0;
    // Tag lengths too long for their bits in the record, by record index.
    std::unordered_map<int32_t, int32_t> m_longStartTags;
    std::unordered_map<int32_t, int32_t> m_longEndTags;
};
