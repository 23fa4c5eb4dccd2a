/*
 * Stores element records in pages, with the last page sized exactly to the record count; a
 * record's page is index >> PAGE_SHIFT and its slot is index & PAGE_MASK. Grow and Trim change
 * m_size and call ResizeLastPage, which reallocates only the page whose size changes.
 */
#include "XmlRecordTable.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t PageCount(int32_t records)
{
    // Ceiling division: 65,537 records need 2 pages.
    return (records + XmlRecordTable::PAGE_RECORDS - 1) >> XmlRecordTable::PAGE_SHIFT;
}

} // namespace

void XmlRecordTable::Grow(int32_t n)
{
    if (n <= m_size) {
        return;
    }
    // One step adds at most one page beyond the current last one, so a bad
    // estimate never allocates a run of pages at once.
    const int32_t lastPage = m_size > 0 ? (m_size - 1) >> PAGE_SHIFT : 0;
    // E.g. m_size 70,000: last page 1, limit 196,608, the end of page 2.
    const int64_t limit = (static_cast<int64_t>(lastPage) << PAGE_SHIFT) + 2 * PAGE_RECORDS;
    n = static_cast<int32_t>(std::min<int64_t>(n, limit));

    const int32_t newLastPage = (n - 1) >> PAGE_SHIFT;
    if (newLastPage >= m_pageCapacity) {
        // Leaves spare slots so the pointer array is not copied for each new page.
        const int32_t capacity = 2 * newLastPage + 4;
        auto pages = std::make_unique<Page[]>(capacity);
        for (int32_t i = 0; i < m_pageCapacity; ++i) {
            pages[i] = std::move(m_pages[i]);
        }
        m_pages = std::move(pages);
        m_pageCapacity = capacity;
    }
    if (newLastPage > lastPage) {
        // The old last page is no longer last: it must be full.
        ResizeLastPage(lastPage, PAGE_RECORDS);
    }
    ResizeLastPage(newLastPage, n - (newLastPage << PAGE_SHIFT));
    m_size = n;
}

void XmlRecordTable::Trim(int32_t n)
{
    if (n <= 0 || n >= m_size) {
        return;
    }
    const int32_t lastPage = (n - 1) >> PAGE_SHIFT;
    for (int32_t page = lastPage + 1; page < PageCount(m_size); ++page) {
        m_pages[page].reset();
    }
    ResizeLastPage(lastPage, n - (lastPage << PAGE_SHIFT));
    m_size = n;
}

void XmlRecordTable::ResizeLastPage(int32_t page, int32_t records)
{
    const int32_t pageStart = page << PAGE_SHIFT;
    const int32_t held = std::clamp(m_size - pageStart, 0, PAGE_RECORDS);
    if (held == records && m_pages[page]) {
        return;
    }
    // New records are left uninitialized; only the held ones are copied.
    Page fresh = std::make_unique_for_overwrite<ElementRecord[]>(records);
    if (held > 0) {
        std::memcpy(fresh.get(), m_pages[page].get(),
                    sizeof(ElementRecord) * std::min(held, records));
    }
    m_pages[page] = std::move(fresh);
}

size_t XmlRecordTable::AllocatedBytes() const
{
    // The pages hold exactly m_size records in all.
    return sizeof(ElementRecord) * static_cast<size_t>(m_size) +
           sizeof(Page) * static_cast<size_t>(m_pageCapacity);
}
