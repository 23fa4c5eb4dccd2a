/*
 * Indexes every element of an XML document in one scan into a flat table of records, then walks
 * that table with three cursor positions. SetDocument copies the text and marks the first NUL as
 * the scan end; ParseDocument then resets state and lets ParseElements fill the records. Record 0
 * stands for the document, and each element links to its parent, first child and next sibling. A
 * first child's prevSibling holds the last child, so appending takes constant time. Unmatched end
 * tags and unclosed elements are recorded as flags plus the first error text rather than stopping
 * the parse. The Find, Enter, Leave and Rewind methods only move m_parent, m_main and m_child
 * along these links, and TextOf reads text back by stored offsets and tag lengths.
 */
#include "CXmlReader.h"

#include "XmlEntities.h"
#include "XmlOpenElements.h"
#include "XmlScanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Wraps a name in single quotes: a becomes 'a'.
std::string Quoted(std::string_view name)
{
    std::string text = "'";
    text.append(name);
    text += '\'';
    return text;
}

} // namespace

CXmlReader::CXmlReader(const char* text, size_t length)
{
    SetDocument(text, length);
}

CXmlReader::~CXmlReader() = default;

bool CXmlReader::SetDocument(const char* text, size_t length)
{
    // A null text or one longer than MAX_DOCUMENT parses as an empty document. Parsing then fails
    // with "Empty document", which is replaced by "Document too large" for an oversized one.
    const bool tooLarge = text && length > MAX_DOCUMENT;
    if (!text || tooLarge) {
        m_document.clear();
    } else {
        m_document.assign(text, length);
    }
    // Scanning ends at the first NUL; std::string keeps one after the end.
    const void* nul = std::memchr(m_document.data(), 0, m_document.size());
    // m_end is the offset of the first NUL or the full size, and it fits int32_t because the size
    // is at most MAX_DOCUMENT. For "<a/>\0<b/>", m_end is 4.
    m_end = static_cast<int32_t>(nul ? static_cast<const char*>(nul) - m_document.data()
                                     : static_cast<std::ptrdiff_t>(m_document.size()));
    m_errorText.clear();
    const bool wellFormed = ParseDocument();
    if (tooLarge) {
        m_errorText = "Document too large";
    }
    return wellFormed;
}

bool CXmlReader::ParseDocument()
{
    // Positions are cleared before the table they index is rebuilt.
    Rewind();
    // Element records start at 1 because index 0 is the document record and also means "none" in
    // every link.
    m_nextFree = 1;
    m_longStartTags.clear();
    m_longEndTags.clear();
    const int32_t length = static_cast<int32_t>(m_document.size());
    // The first estimate is one record per 64 bytes plus 8; a 6400-byte document starts with 108.
    // ParseElements grows the table further as needed.
    GrowRecordTable(length / 64 + 8);
    m_records[0] = ElementRecord{};
    if (length == 0) {
        m_errorText = "Empty document";
    } else {
        const int32_t first = ParseElements(0);
        // The document record spans the whole copy, including any bytes after a NUL.
        m_records[0].length = length;
        if (first < 1) {
            m_errorText = "No root element";
        } else {
            m_records[0].firstChild = first;
            // A second top-level element is reported here; WellFormed checks the same link.
            if (m_records[first].nextSibling) {
                m_errorText = "Root element has sibling";
            }
        }
    }
    // The table was sized from an estimate: keep only what the document uses.
    m_records.Trim(m_nextFree);
    // Leaves the cursor at the document top for the caller.
    Rewind();
    return WellFormed();
}

void CXmlReader::GrowRecordTable(int32_t n)
{
    if (n == 0) {
        // With n of 0, asks for half as many records again plus one, computed in 64 bits and
        // capped at INT32_MAX: m_nextFree 100 gives 151.
        n = static_cast<int32_t>(std::min<int64_t>(int64_t{m_nextFree} * 3 / 2 + 1, INT32_MAX));
    }
    m_records.Grow(n);
}

// Scans nodes from the document start, keeping a stack of open elements, and attaches each new
// element under current. Returns the index of the first element created, or 0 when there was none.
int32_t CXmlReader::ParseElements(int32_t parent)
{
    m_errorText.clear();
    const char* text = m_document.c_str();
    XmlOpenElements open(text);
    TokenCursor cursor;
    cursor.text = text;
    cursor.end = m_end;
    cursor.docFlags = m_docFlags;
    NodeScan node;
    int32_t current = parent;
    int32_t first = 0;
    for (;;) {
        ScanNode(cursor, node);
        if (node.type == XML_NODE_ELEMENT) {
            // The table grows before record and owner are bound, since growing may move the
            // records those references point into.
            if (m_nextFree >= m_records.Size()) {
                GrowRecordTable(0);
            }
            const int32_t index = m_nextFree++;
            ElementRecord& record = m_records[index];
            ElementRecord& owner = m_records[current];
            record.parent = current;
            record.firstChild = 0;
            record.nextSibling = 0;
            // Appends after the last child, found through the first child's prevSibling. Example:
            // children 2 and 5 with record 2's prevSibling 5; adding 7 sets 5's nextSibling to 7,
            // 7's prevSibling to 5 and 2's prevSibling to 7.
            if (owner.firstChild) {
                ElementRecord& firstChild = m_records[owner.firstChild];
                const int32_t last = firstChild.prevSibling;
                m_records[last].nextSibling = index;
                record.prevSibling = last;
                firstChild.prevSibling = index;
                record.flags = 0;
            } else {
                owner.firstChild = index;
                // An only child's prevSibling points to itself, as the last child is also the
                // first.
                record.prevSibling = index;
                record.flags = FLAG_FIRST_CHILD;
            }
            // Depths past 16 bits wrap; nothing reads the level.
            record.flags |= open.Depth() & FLAG_LEVEL_MASK;
            record.start = node.start;
            record.length = node.length;
            // The end-tag length stays 0 until the end tag is seen, and the length covers only the
            // start tag for now.
            SetTagLengths(index, node.length, 0);
            // An empty-element tag such as <a/> is complete, so it is neither pushed nor made
            // current.
            if (!(node.flags & XML_NODE_EMPTY_TAG)) {
                open.Push(index, node.nameStart, node.nameLength);
                current = index;
            }
            if (!first) {
                first = index;
            }
        } else if (node.type == XML_NODE_END_TAG) {
            // nameEnd is the name's last byte, hence the +1.
            const std::string_view endName(
                text + cursor.nameStart,
                static_cast<size_t>(cursor.nameEnd - cursor.nameStart + 1));
            // The innermost open element of that name is matched, so in <a><b></a> the end tag
            // closes a and b is left not ended.
            const int32_t match = open.FindInnermost(endName);
            // A stray end tag only sets flags and an error text; it creates no record.
            if (match < 0) {
                m_records[parent].flags |= FLAG_ILL_FORMED;
                m_records[current].flags |= FLAG_BAD_CONTENT;
                if (m_errorText.empty()) {
                    m_errorText = "No start tag for end tag " + Quoted(endName) + " at offset " +
                                  std::to_string(node.start);
                }
                continue;
            }
            const int32_t closed = open[match].record;
            ElementRecord& record = m_records[closed];
            // The length runs from the start tag's '<' to the end of the end tag.
            record.length = node.start + node.length - record.start;
            // The start-tag length is read back first, since SetTagLengths rewrites both parts.
            SetTagLengths(closed, StartTagLength(closed), node.length);
            // Elements opened inside the matched one never got their end tag and are closed as not
            // ended before the stack is cut back.
            if (match + 1 < open.Depth()) {
                // The '/' is one byte after the end tag's '<'.
                CloseNotEnded(open, match + 1, parent,
                              "End tag " + Quoted(endName) + " at offset " +
                                  std::to_string(node.start + 1) + " does not match start tag ");
            }
            open.PopTo(match);
            current = m_records[closed].parent;
        } else if (node.type == XML_NODE_ERROR) {
            // A scanner error marks the document-level parent and the current element, and parsing
            // continues with the next node.
            m_records[parent].flags |= FLAG_ILL_FORMED;
            m_records[current].flags |= FLAG_BAD_CONTENT;
            if (m_errorText.empty()) {
                m_errorText = NodeErrorText(node);
            }
        } else if (node.type == XML_NODE_END) {
            if (open.Depth() > 0) {
                // Every element still open at the end is closed as not ended, with the
                // document-level parent as the element that stays open.
                CloseNotEnded(open, 0, parent, {});
            }
            break;
        }
    }
    return first;
}

// Closes the open elements from depth `from` inward as not ended. Each one's
// children follow it as siblings under the element that stays open, so an
// unclosed <a><b/><c/> yields a, b, c side by side. Done for all of them at
// once, every lifted element is moved once, not once per closed level.
void CXmlReader::CloseNotEnded(XmlOpenElements& open, int32_t from, int32_t startRecord,
                               const std::string& mismatch)
{
    // The keeper is the element just outside depth from, or startRecord when every open element is
    // closed.
    const int32_t keeper = from > 0 ? open[from - 1].record : startRecord;
    bool badContent = false;
    int32_t last = 0;
    // Each open element is the last child of the one outside it, so its children can be spliced
    // right after it without touching any other link.
    for (int32_t k = from; k < open.Depth(); ++k) {
        const int32_t index = open[k].record;
        ElementRecord& record = m_records[index];
        const int32_t startTag = StartTagLength(index);
        // A not-ended element keeps only its start tag, since its content now lies beside it as
        // siblings.
        record.length = startTag;
        SetTagLengths(index, startTag, 0);
        record.flags |= FLAG_NOT_ENDED;
        // Bad content moves to the keeper, which now holds that content.
        if (record.flags & FLAG_BAD_CONTENT) {
            badContent = true;
            record.flags &= ~FLAG_BAD_CONTENT;
        }
        last = index;
        if (record.firstChild) {
            const int32_t firstChild = record.firstChild;
            last = m_records[firstChild].prevSibling;
            for (int32_t child = firstChild; child; child = m_records[child].nextSibling) {
                // Every lifted child, nested open elements included, now hangs under the keeper.
                m_records[child].parent = keeper;
            }
            // The child now follows its former parent, so it is no longer a first child.
            m_records[firstChild].flags &= ~FLAG_FIRST_CHILD;
            m_records[firstChild].prevSibling = index;
            record.nextSibling = firstChild;
            record.firstChild = 0;
        }
    }
    // The keeper's first child records the new last child. For an unclosed <a><b/><c/> (records 1
    // to 3 under 0), last is 3, so record 1 gets prevSibling 3 and 1, 2, 3 stand side by side.
    m_records[m_records[keeper].firstChild].prevSibling = last;
    if (badContent) {
        m_records[keeper].flags |= FLAG_BAD_CONTENT;
    }
    // Whatever closed the elements, the document-level record is marked ill-formed.
    m_records[startRecord].flags |= FLAG_ILL_FORMED;
    if (m_errorText.empty()) {
        // Only the innermost element is named.
        const int32_t innermost = open.Depth() - 1;
        // Gives, for example, "Element 'c' at offset 10 not ended", or the mismatch text followed
        // by 'c' at offset 10.
        const std::string element = Quoted(open.Name(innermost)) + " at offset " +
                                    std::to_string(m_records[open[innermost].record].start);
        m_errorText = mismatch.empty() ? "Element " + element + " not ended" : mismatch + element;
    }
}

// Packs the start-tag length into the low 22 bits and the end-tag length into the next 10.
// Example: 5 and 6 give 5 | 6 << 22. A length at or above its maximum stores the all-ones marker
// and keeps the real value in the side map.
void CXmlReader::SetTagLengths(int32_t index, int32_t startTag, int32_t endTag)
{
    // Tags too long for their bits keep a marker and their length aside.
    int32_t startBits = startTag;
    if (startTag >= START_TAG_MAX) {
        startBits = START_TAG_MAX;
        m_longStartTags[index] = startTag;
    }
    int32_t endBits = endTag;
    if (endTag >= END_TAG_MAX) {
        endBits = END_TAG_MAX;
        m_longEndTags[index] = endTag;
    }
    m_records[index].tagLengths = static_cast<int32_t>(
        static_cast<uint32_t>(startBits) | (static_cast<uint32_t>(endBits) << START_TAG_BITS));
}

int32_t CXmlReader::StartTagLength(int32_t index) const
{
    const int32_t bits = m_records[index].tagLengths & START_TAG_MAX;
    return bits == START_TAG_MAX ? m_longStartTags.at(index) : bits;
}

int32_t CXmlReader::EndTagLength(int32_t index) const
{
    const int32_t bits =
        static_cast<int32_t>(static_cast<uint32_t>(m_records[index].tagLengths) >> START_TAG_BITS);
    return bits == END_TAG_MAX ? m_longEndTags.at(index) : bits;
}

int32_t CXmlReader::FindSibling(int32_t index, const char* name) const
{
    // A null or empty name matches any element.
    const std::string_view requested = name ? std::string_view(name) : std::string_view();
    const char* text = m_document.c_str();
    for (; index; index = m_records[index].nextSibling) {
        if (requested.empty() ||
            NameMatches(ElementNameAt(text, m_end, m_records[index].start), requested)) {
            return index;
        }
    }
    return 0;
}

void CXmlReader::SetPositions(int32_t parent, int32_t main, int32_t child)
{
    m_parent = parent;
    m_main = main;
    m_child = child;
    // m_nodeType is 1 when a main element is set and 0 when not; the node offset and length reset
    // on every move.
    m_nodeType = main ? 1 : 0;
    m_nodeOffset = 0;
    m_nodeLength = 0;
}

bool CXmlReader::FindElement(const char* name)
{
    if (m_records.Empty()) {
        return false;
    }
    // Starts after the current main element or, with none, at the parent's first child, so
    // repeated calls step through the level.
    const int32_t from = m_main ? m_records[m_main].nextSibling : m_records[m_parent].firstChild;
    const int32_t found = FindSibling(from, name);
    if (!found) {
        return false;
    }
    SetPositions(m_records[found].parent, found, 0);
    return true;
}

bool CXmlReader::FindChildElement(const char* name)
{
    if (m_records.Empty()) {
        return false;
    }
    // The positions are saved so that a failed search leaves the cursor as it was.
    const int32_t parent = m_parent;
    const int32_t main = m_main;
    const int32_t child = m_child;
    // With no main element, the next element of the level becomes main first.
    if (!m_main && !FindElement(nullptr)) {
        return false;
    }
    const int32_t from = m_child ? m_records[m_child].nextSibling : m_records[m_main].firstChild;
    const int32_t found = FindSibling(from, name);
    if (!found) {
        // The main element found on the way is not kept either.
        SetPositions(parent, main, child);
        return false;
    }
    const int32_t owner = m_records[found].parent;
    // owner is the main element the child was found under; its parent becomes the parent position.
    SetPositions(m_records[owner].parent, owner, found);
    return true;
}

bool CXmlReader::EnterElement()
{
    if (!m_main) {
        return false;
    }
    // A child of 0 leaves main empty, so the next FindElement starts at the new parent's first
    // child.
    SetPositions(m_main, m_child, 0);
    return true;
}

bool CXmlReader::LeaveElement()
{
    if (!m_parent) {
        return false;
    }
    // Shifts the positions out one level: parent becomes main and main becomes child.
    SetPositions(m_records[m_parent].parent, m_parent, m_main);
    return true;
}

void CXmlReader::RewindElements()
{
    SetPositions(m_parent, 0, 0);
}

void CXmlReader::RewindChildren()
{
    SetPositions(m_parent, m_main, 0);
}

void CXmlReader::Rewind()
{
    SetPositions(0, 0, 0);
}

std::string CXmlReader::ElementText() const
{
    return TextOf(m_main);
}

std::string CXmlReader::ChildElementText() const
{
    return TextOf(m_child);
}

std::string CXmlReader::TextOf(int32_t index) const
{
    std::string text;
    if (!index || m_records.Empty()) {
        return text;
    }
    const ElementRecord& record = m_records[index];
    const int32_t startTag = StartTagLength(index);
    // An element with child elements, or one whose length is just its start tag (<a/> or not
    // ended), has no text.
    if (record.firstChild || startTag == record.length) {
        return text;
    }
    const int32_t contentStart = record.start + startTag;
    // For <a>x</a> at offset 0 (length 8, start tag 3, end tag 4), the content is [3, 4), which is
    // "x".
    const int32_t contentEnd = record.start + record.length - EndTagLength(index);
    if (contentEnd <= contentStart) {
        return text;
    }
    const char* document = m_document.c_str();
    const size_t contentLength = static_cast<size_t>(contentEnd - contentStart);
    // Content with no '<' is all character data, decoded in one call.
    if (!std::memchr(document + contentStart, '<', contentLength)) {
        AppendDecodedEntities(text, document + contentStart, contentLength);
        return text;
    }
    // The content was scanned node by node while parsing and its nodes end
    // where the end tag begins; the clamps only guard that.
    TokenCursor cursor;
    cursor.text = document;
    cursor.end = m_end;
    cursor.next = contentStart;
    cursor.docFlags = m_docFlags;
    NodeScan node;
    // Otherwise text and CDATA nodes are joined and every other node kind is skipped.
    while (cursor.next < contentEnd) {
        ScanNode(cursor, node);
        const int32_t nodeEnd = std::min(node.start + node.length, contentEnd);
        if (node.type == XML_NODE_TEXT) {
            AppendDecodedEntities(text, document + node.start,
                                  static_cast<size_t>(nodeEnd - node.start));
        } else if (node.type == XML_NODE_CDATA) {
            // Without "<![CDATA[" (9 bytes) and "]]>" (3).
            const int32_t dataStart = node.start + 9;
            // Bytes before the clamped node end, less the closing "]]>".
            const int32_t dataEnd = nodeEnd - 3;
            if (dataEnd > dataStart) {
                text.append(document + dataStart, static_cast<size_t>(dataEnd - dataStart));
            }
        } else if (node.type == XML_NODE_END) {
            break;
        }
    }
    return text;
}

bool CXmlReader::WellFormed() const
{
    if (m_records.Empty()) {
        return false;
    }
    const ElementRecord& top = m_records[0];
    // Needs no ill-formed flag on the document record and exactly one top-level element.
    return !(top.flags & FLAG_ILL_FORMED) && top.firstChild &&
           !m_records[top.firstChild].nextSibling;
}
