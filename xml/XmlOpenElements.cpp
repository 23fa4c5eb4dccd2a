/*
 * A stack of open elements, each naming its start tag by offset and length into the shared text,
 * with a lookup for the entry an end-tag name closes. Up to LINEAR_DEPTH entries the lookup scans
 * the stack. Deeper pushes build a chained hash index over each name and its prefixes, which later
 * pushes extend and PopTo unwinds. Links are appended in stack order and each bucket starts at its
 * newest link, so unwinding pops from the back.
 */
#include "XmlOpenElements.h"

#include "XmlScanner.h"

namespace {

// FNV-1a over the name's bytes.
class NameHash
{
public:
    void Add(unsigned char c)
    {
        m_value ^= c;
        m_value *= 16777619u;
    }
    uint32_t Value() const { return m_value; }

private:
    uint32_t m_value = 2166136261u;
};

// Must hash exactly as AddLinks does, so a lookup hash equals the hash stored for the same prefix.
uint32_t HashOf(std::string_view name)
{
    NameHash hash;
    for (char c : name) {
        hash.Add(static_cast<unsigned char>(c));
    }
    return hash.Value();
}

} // namespace

XmlOpenElements::XmlOpenElements(const char* text) : m_text(text)
{
    m_entries.reserve(6);
}

void XmlOpenElements::Push(int32_t record, int32_t nameStart, int32_t nameLength)
{
    if (m_entries.size() == m_entries.capacity()) {
        m_entries.reserve(2 * m_entries.capacity() + 6);
    }
    m_entries.push_back({record, nameStart, nameLength, -1});
    // Once built, the index stays in use even after the stack shrinks below LINEAR_DEPTH.
    if (m_indexed) {
        AddLinks(Depth() - 1);
    } else if (Depth() > LINEAR_DEPTH) {
        BuildIndex();
    }
}

void XmlOpenElements::PopTo(int32_t depth)
{
    if (m_indexed) {
        const size_t mask = m_buckets.size() - 1;
        for (int32_t k = Depth() - 1; k >= depth; --k) {
            // Links are stacked like the entries, so this entry's are on top.
            while (static_cast<int32_t>(m_links.size()) > m_entries[k].firstLink) {
                const Link& link = m_links.back();
                // The link being removed is its bucket's newest, so its previous becomes the
                // bucket head again.
                m_buckets[link.hash & mask] = link.previous;
                m_links.pop_back();
            }
        }
    }
    m_entries.resize(static_cast<size_t>(depth));
}

int32_t XmlOpenElements::FindInnermost(std::string_view endName) const
{
    const int32_t top = Depth() - 1;
    if (top < 0) {
        return -1;
    }
    if (NameMatches(endName, Name(top))) {
        return top;
    }
    if (!m_indexed) {
        for (int32_t k = top - 1; k >= 0; --k) {
            if (NameMatches(endName, Name(k))) {
                return k;
            }
        }
        return -1;
    }
    const uint32_t hash = HashOf(endName);
    const size_t mask = m_buckets.size() - 1;
    // Chains run newest first and newer links belong to deeper entries, so the first match is the
    // innermost; the hash compare passes over most collisions before NameMatches runs.
    for (int32_t i = m_buckets[hash & mask]; i >= 0; i = m_links[i].previous) {
        const Link& link = m_links[i];
        if (link.hash == hash && NameMatches(endName, Name(link.depth))) {
            return link.depth;
        }
    }
    return -1;
}

void XmlOpenElements::BuildIndex()
{
    m_indexed = true;
    m_buckets.assign(256, -1);
    for (int32_t k = 0; k < Depth(); ++k) {
        AddLinks(k);
    }
}

void XmlOpenElements::AddLinks(int32_t depth)
{
    Entry& entry = m_entries[depth];
    entry.firstLink = static_cast<int32_t>(m_links.size());
    const std::string_view name = Name(depth);
    NameHash hash;
    // i runs one past the end so the whole name also gets a link; e.g. "a=b" gives links for "a"
    // and "a=b".
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '=' || name[i] == '[' || name[i] == ']') {
            // An end tag naming just this prefix matches too.
            if (m_links.size() >= m_buckets.size()) {
                // Keeps at most one link per bucket on average, and the bucket count stays a power
                // of two (256, 512, ...) so the mask works.
                Rehash(2 * m_buckets.size());
            }
            const size_t bucket = hash.Value() & (m_buckets.size() - 1);
            m_links.push_back({hash.Value(), m_buckets[bucket], depth});
            m_buckets[bucket] = static_cast<int32_t>(m_links.size() - 1);
        }
        if (i < name.size()) {
            hash.Add(static_cast<unsigned char>(name[i]));
        }
    }
}

void XmlOpenElements::Rehash(size_t buckets)
{
    // Rethreads in index order, so each chain again runs newest to oldest, as PopTo needs.
    m_buckets.assign(buckets, -1);
    const size_t mask = buckets - 1;
    for (size_t i = 0; i < m_links.size(); ++i) {
        Link& link = m_links[i];
        link.previous = m_buckets[link.hash & mask];
        m_buckets[link.hash & mask] = static_cast<int32_t>(i);
    }
}
