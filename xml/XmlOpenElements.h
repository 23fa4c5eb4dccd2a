#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The elements still open while a document is parsed, innermost last, with
// the search that pairs an end tag with the innermost start tag whose name
// it matches. Past a small depth the search goes through an index, so
// unmatched end tags under deep nesting cost no more than matched ones.
class XmlOpenElements
{
public:
    struct Entry
    {
        int32_t record;
        int32_t nameStart;
        int32_t nameLength;
        int32_t firstLink; // into m_links; -1 while there is no index
    };

    explicit XmlOpenElements(const char* text);

    int32_t Depth() const { return static_cast<int32_t>(m_entries.size()); }
    const Entry& operator[](int32_t depth) const { return m_entries[depth]; }
    std::string_view Name(int32_t depth) const
    {
        const Entry& entry = m_entries[depth];
        return {m_text + entry.nameStart, static_cast<size_t>(entry.nameLength)};
    }

    void Push(int32_t record, int32_t nameStart, int32_t nameLength);
    // Drops the entries from depth on.
    void PopTo(int32_t depth);
    // The depth of the innermost entry that endName matches; -1 when none.
    int32_t FindInnermost(std::string_view endName) const;

private:
    // Each entry is reachable under every name its end tag may carry: the
    // whole name and each prefix that "=[]" follows.
    struct Link
    {
        uint32_t hash;
        int32_t previous; // earlier link of the same bucket, -1 at the end
        int32_t depth;
    };

    static constexpr int32_t LINEAR_DEPTH = 32;

    void BuildIndex();
    void AddLinks(int32_t depth);
    void Rehash(size_t buckets);

    const char* m_text;
    std::vector<Entry> m_entries;
    std::vector<Link> m_links;
    std::vector<int32_t> m_buckets; // newest link of each bucket
    bool m_indexed = false;
};
