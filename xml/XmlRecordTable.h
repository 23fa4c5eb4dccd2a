#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// One element of a parsed document: eight 32-bit words, 32 bytes.
struct ElementRecord
{
    int32_t start;      // offset of the element's '<'
    int32_t length;     // through the end tag; the start-tag length when there is none
    int32_t tagLengths; // start tag in the low 22 bits, end tag in the high 10
    int32_t flags;      // level in the low 16 bits, XML_* flags above
    int32_t parent;
    int32_t firstChild;
    int32_t nextSibling;
    int32_t prevSibling; // on a first child: the last child
};

// Element records in pages of 65,536, so a large document never needs one
// block for all of them and growing copies at most one page.
class XmlRecordTable
{
public:
    static constexpr int32_t PAGE_SHIFT = 16;
    static constexpr int32_t PAGE_RECORDS = 1 << PAGE_SHIFT;
    static constexpr int32_t PAGE_MASK = PAGE_RECORDS - 1;

    XmlRecordTable() = default;
    XmlRecordTable(const XmlRecordTable&) = delete;
    XmlRecordTable& operator=(const XmlRecordTable&) = delete;

    // Records held (all usable).
    int32_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }

    ElementRecord& operator[](int32_t index)
    {
        return m_pages[index >> PAGE_SHIFT][index & PAGE_MASK];
    }
    const ElementRecord& operator[](int32_t index) const
    {
        return m_pages[index >> PAGE_SHIFT][index & PAGE_MASK];
    }

    // Grows to hold n records, at most up to the end of the page after the
    // current last page; call again for more.
    void Grow(int32_t n);

    // Gives back the records from index n on (n > 0), so a parsed document
    // keeps no spare capacity.
    void Trim(int32_t n);

    // Bytes held by the pages and the page-pointer array.
    size_t AllocatedBytes() const;

private:
    using Page = std::unique_ptr<ElementRecord[]>;

    void ResizeLastPage(int32_t page, int32_t records);

    std::unique_ptr<Page[]> m_pages;
    int32_t m_pageCapacity = 0;
    int32_t m_size = 0;
};
