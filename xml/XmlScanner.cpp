/*
 * Splits XML text into nodes, one per call. ScanNode looks at the byte at cursor.next and hands
 * markup starting with '<' to NodeScanner::Markup. Markup picks a start tag, end tag or processing
 * instruction, or, through Bang, a comment, CDATA section or document type; any other byte goes to
 * CharacterData. Each step returns the node's last byte, from which ScanNode sets the length and
 * moves the cursor on. A bad or unfinished node becomes XML_NODE_ERROR with a constant word that
 * NodeErrorText turns into a message, and the CLASSES table drives every name and stop test,
 * including ElementNameAt's.
 */
#include "XmlScanner.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Bit flags, so one byte may be in several classes.
enum : uint8_t
{
    CLASS_SPACE = 1,      // space, tab, line feed, carriage return
    CLASS_NAME_END = 2,   // ends a scanned name: space class, '/', '>'
    CLASS_TAG_STOP = 4,   // a start tag looks at: quotes and '>'
    CLASS_NAME_START = 8, // may follow '<' in a start tag
    CLASS_FIND_STOP = 16, // ends the name that searches compare
};

// Built at compile time; bytes in no class stay 0.
constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> classes{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) {
        classes[c] |= CLASS_SPACE | CLASS_NAME_END | CLASS_FIND_STOP;
    }
    classes['/'] |= CLASS_NAME_END | CLASS_FIND_STOP;
    classes['>'] |= CLASS_NAME_END | CLASS_TAG_STOP | CLASS_FIND_STOP;
    classes['"'] |= CLASS_TAG_STOP;
    classes['\''] |= CLASS_TAG_STOP;
    for (unsigned char c : {'<', '=', '\\', '?', '!'}) {
        classes[c] |= CLASS_FIND_STOP;
    }
    // This range includes every byte 0x80 and above, so a UTF-8 lead byte can start a name.
    for (int c = 0x61; c < 256; ++c) {
        classes[c] |= CLASS_NAME_START;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        classes[c] |= CLASS_NAME_START;
    }
    classes['_'] |= CLASS_NAME_START;
    classes[':'] |= CLASS_NAME_START;
    return classes;
}

constexpr std::array<uint8_t, 256> CLASSES = MakeClasses();

inline bool Is(unsigned char c, uint8_t cls)
{
    return (CLASSES[c] & cls) != 0;
}

// The scan of one node over text[0, end). Each step returns the node's last
// byte.
class NodeScanner
{
public:
    NodeScanner(const unsigned char* text, int32_t end, NodeScan& node)
        : m_text(text), m_end(end), m_node(node)
    {}

    int32_t Markup(int32_t start);
    int32_t CharacterData(int32_t start);

private:
    int32_t StartTag(int32_t nameStart);
    int32_t Bang(int32_t at);
    int32_t Doctype(int32_t from);
    int32_t DoctypeMember(int32_t lt);
    int32_t ToDelimiter(int32_t from, const char* tail, int32_t tailLength);
    int32_t QuotedToGt(int32_t from);
    int32_t Malformed(int32_t from, const char* what);
    int32_t Unterminated(const char* what);
    int32_t Find(int32_t from, unsigned char c) const;

    const unsigned char* m_text;
    int32_t m_end;
    NodeScan& m_node;
};

// Returns the offset of c, or m_end when it is not there; every caller tests the result against
// m_end.
int32_t NodeScanner::Find(int32_t from, unsigned char c) const
{
    // Most runs are a few bytes: a plain loop beats the call to memchr.
    const int32_t near = std::min(from + 16, m_end);
    for (; from < near; ++from) {
        if (m_text[from] == c) {
            return from;
        }
    }
    // Reached when the short loop stopped at m_end itself.
    if (from >= m_end) {
        return m_end;
    }
    const void* hit = std::memchr(m_text + from, c, static_cast<size_t>(m_end - from));
    return hit ? static_cast<int32_t>(static_cast<const unsigned char*>(hit) - m_text) : m_end;
}

int32_t NodeScanner::Unterminated(const char* what)
{
    m_node.type = XML_NODE_ERROR;
    m_node.errorWhat = what;
    m_node.errorUnterminated = true;
    // The node runs to the end of the text, so the next ScanNode reports XML_NODE_END.
    return m_end - 1;
}

// A bad node still runs to its '>' (outside quotes), but never over a '<'.
int32_t NodeScanner::Malformed(int32_t from, const char* what)
{
    m_node.type = XML_NODE_ERROR;
    m_node.errorWhat = what;
    m_node.errorUnterminated = false;
    unsigned char quote = 0;
    for (int32_t i = from; i < m_end; ++i) {
        const unsigned char c = m_text[i];
        // Stopping before the '<' lets the next node start there: for "<1x <a>", the bad node is
        // "<1x " and "<a>" is scanned next.
        if (c == '<') {
            return i - 1;
        }
        if (quote) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return m_end - 1;
}

int32_t NodeScanner::CharacterData(int32_t start)
{
    int32_t i = start;
    while (i < m_end && Is(m_text[i], CLASS_SPACE)) {
        ++i;
    }
    m_node.type = XML_NODE_WHITESPACE;
    // Whitespace up to a '<' or the end is its own node; once any other byte is seen, the text
    // runs to the next '<' with its leading spaces included.
    if (i < m_end && m_text[i] != '<') {
        m_node.type = XML_NODE_TEXT;
        i = Find(i, '<');
    }
    // Never before start: a non-'<' byte at start is either skipped as space or passed by Find, so
    // the cursor always moves.
    return i - 1;
}

int32_t NodeScanner::Markup(int32_t start)
{
    const int32_t at = start + 1;
    if (at >= m_end) {
        // A '<' as the last byte of the text.
        return Unterminated("tag");
    }
    const unsigned char c = m_text[at];
    if (Is(c, CLASS_NAME_START)) {
        m_node.type = XML_NODE_ELEMENT;
        return StartTag(at);
    }
    if (c == '/') {
        m_node.type = XML_NODE_END_TAG;
        int32_t i = at + 1;
        while (i < m_end && !Is(m_text[i], CLASS_NAME_END)) {
            ++i;
        }
        m_node.nameStart = at + 1;
        m_node.nameLength = i - (at + 1);
        // Bytes between the name and '>' are passed over: "</a x>" closes with the name "a".
        const int32_t gt = Find(i, '>');
        return gt < m_end ? gt : Unterminated("Element end tag");
    }
    if (c == '?') {
        m_node.type = XML_NODE_PI;
        int32_t i = at + 1;
        while (i < m_end && !Is(m_text[i], CLASS_NAME_END)) {
            ++i;
        }
        m_node.nameStart = at + 1;
        m_node.nameLength = i - (at + 1);
        // Ends only at "?>".
        const int32_t last = ToDelimiter(at + 1, "?", 1);
        return last < m_end ? last : Unterminated("Processing instruction");
    }
    if (c == '!') {
        return Bang(at);
    }
    return Malformed(at, "tag name character");
}

int32_t NodeScanner::StartTag(int32_t nameStart)
{
    int32_t i = nameStart;
    while (i < m_end && !Is(m_text[i], CLASS_NAME_END)) {
        ++i;
    }
    m_node.nameStart = nameStart;
    m_node.nameLength = i - nameStart;
    const int32_t nameEnd = i;
    unsigned char quote = 0;
    // Inside quotes only the closing quote is looked for, so <a b=">"> ends at its last '>'.
    for (;;) {
        if (quote) {
            const int32_t close = Find(i, quote);
            if (close >= m_end) {
                return Unterminated("Element tag");
            }
            quote = 0;
            i = close + 1;
            continue;
        }
        while (i < m_end && !Is(m_text[i], CLASS_TAG_STOP)) {
            ++i;
        }
        if (i >= m_end) {
            return Unterminated("Element tag");
        }
        if (m_text[i] != '>') {
            quote = m_text[i++];
            continue;
        }
        // "/>" makes the element empty only when the '/' stands apart from an
        // unquoted attribute value: <a x=1/> is not empty.
        if (m_text[i - 1] == '/') {
            const unsigned char before = m_text[i - 2];
            // So <a/>, <a /> and <a x="1"/> are all empty tags.
            if (i - 1 == nameEnd || Is(before, CLASS_SPACE) || before == '"' || before == '\'') {
                m_node.flags |= XML_NODE_EMPTY_TAG;
            }
        }
        return i;
    }
}

// From at (the '!'): comment, CDATA section or document type.
int32_t NodeScanner::Bang(int32_t at)
{
    const int32_t i = at + 1;
    if (i >= m_end) {
        return Unterminated("tag");
    }
    const unsigned char c = m_text[i];
    if (c == '-') {
        if (i + 1 >= m_end) {
            return Unterminated("tag");
        }
        if (m_text[i + 1] != '-') {
            return Malformed(i + 1, "comment tag");
        }
        m_node.type = XML_NODE_COMMENT;
        const int32_t last = ToDelimiter(i + 2, "--", 2);
        return last < m_end ? last : Unterminated("Comment");
    }
    if (c == '[') {
        if (i + 1 >= m_end) {
            return Unterminated("tag");
        }
        // Only the byte after '[' is checked; the section ends at the first "]]>".
        if (m_text[i + 1] != 'C') {
            return Malformed(i + 1, "tag");
        }
        m_node.type = XML_NODE_CDATA;
        const int32_t last = ToDelimiter(i + 2, "]]", 2);
        return last < m_end ? last : Unterminated("CDATA Section");
    }
    if (c == 'D') {
        m_node.type = XML_NODE_DOCTYPE;
        return Doctype(i + 1);
    }
    return Malformed(i, "! tag");
}

// The '>' from `from` on whose preceding bytes are tail; m_end when none.
int32_t NodeScanner::ToDelimiter(int32_t from, const char* tail, int32_t tailLength)
{
    // Each '>' is tried in turn: in "<!-- a > b -->" the first is preceded by "a " and is skipped,
    // and the second, preceded by "--", ends the comment.
    for (int32_t i = from;; ++i) {
        i = Find(i, '>');
        if (i >= m_end) {
            return m_end;
        }
        if (std::memcmp(m_text + i - tailLength, tail, static_cast<size_t>(tailLength)) == 0) {
            return i;
        }
    }
}

// The first '>' outside quotes; m_end when none.
int32_t NodeScanner::QuotedToGt(int32_t from)
{
    unsigned char quote = 0;
    for (int32_t i = from; i < m_end; ++i) {
        const unsigned char c = m_text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return m_end;
}

// The whole document type is one node: declarations, comments and even tags
// inside it are passed over. A '<' inside quotes starts nothing.
int32_t NodeScanner::Doctype(int32_t from)
{
    unsigned char quote = 0;
    for (int32_t i = from; i < m_end; ++i) {
        const unsigned char c = m_text[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        } else if (c == '<') {
            // The member's last byte becomes i, so the loop resumes after it; an error inside ends
            // the whole document type.
            const int32_t last = DoctypeMember(i);
            if (m_node.type == XML_NODE_ERROR) {
                return last;
            }
            i = last;
        }
    }
    return Unterminated("Doctype");
}

// One construct inside a document type, from its '<'. Returns its last byte;
// a bad one makes the whole node bad.
int32_t NodeScanner::DoctypeMember(int32_t lt)
{
    const int32_t at = lt + 1;
    if (at >= m_end) {
        return Unterminated("Doctype");
    }
    const unsigned char c = m_text[at];
    int32_t last;
    // Element-like members and declarations end at a '>' outside quotes, end tags at the next '>',
    // and comments and processing instructions at their closing pair.
    if (Is(c, CLASS_NAME_START)) {
        last = QuotedToGt(at);
    } else if (c == '/') {
        last = Find(at, '>');
    } else if (c == '?') {
        last = ToDelimiter(at + 1, "?", 1);
    } else if (c != '!') {
        return Malformed(at, "tag name character");
    } else if (at + 1 >= m_end) {
        return Unterminated("Doctype");
    } else {
        const unsigned char kind = m_text[at + 1];
        if (kind == '-') {
            if (at + 2 >= m_end) {
                return Unterminated("Doctype");
            }
            if (m_text[at + 2] != '-') {
                return Malformed(at + 2, "comment tag");
            }
            last = ToDelimiter(at + 3, "--", 2);
        } else if (kind == 'E' || kind == 'A' || kind == 'N') {
            last = QuotedToGt(at + 2);
        } else {
            return Malformed(at + 1, "! tag");
        }
    }
    return last < m_end ? last : Unterminated("Doctype");
}

} // namespace

void ScanNode(TokenCursor& cursor, NodeScan& node)
{
    // Every field is reset, since one NodeScan may be reused for each node.
    node.start = cursor.next;
    node.flags = 0;
    node.nameStart = 0;
    node.nameLength = 0;
    node.errorWhat = nullptr;
    node.errorUnterminated = false;
    // At the end the cursor stays put, and each further call gives XML_NODE_END again.
    if (cursor.next >= cursor.end) {
        node.type = XML_NODE_END;
        node.length = 0;
        return;
    }
    const auto* text = reinterpret_cast<const unsigned char*>(cursor.text);
    NodeScanner scanner(text, cursor.end, node);
    const int32_t last =
        text[node.start] == '<' ? scanner.Markup(node.start) : scanner.CharacterData(node.start);
    // An end tag's name moves to the cursor with an inclusive end: "</ab>" at 0 gives nameStart 2,
    // nameEnd 3, and an empty name gives nameEnd = nameStart - 1.
    if (node.type == XML_NODE_END_TAG) {
        cursor.nameStart = node.nameStart;
        cursor.nameEnd = node.nameStart + node.nameLength - 1;
        node.nameStart = 0;
        node.nameLength = 0;
    }
    cursor.next = last + 1;
    node.length = last - node.start + 1;
}

std::string NodeErrorText(const NodeScan& node)
{
    // A null errorWhat reads as "tag"; e.g. an unterminated comment at 42 gives "Comment at offset
    // 42 unterminated".
    const std::string what = node.errorWhat ? node.errorWhat : "tag";
    const std::string offset = std::to_string(node.start);
    if (node.errorUnterminated) {
        return what + " at offset " + offset + " unterminated";
    }
    return "Incorrect " + what + " at offset " + offset;
}

std::string_view ElementNameAt(const char* text, int32_t end, int32_t start)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int32_t i = start + 1;
    while (i < end && Is(bytes[i], CLASS_SPACE)) {
        ++i;
    }
    // Only whitespace up to end gives an empty view.
    if (i >= end) {
        return {};
    }
    // A stop byte right away yields that one byte as the name: "/" for "</a>".
    if (Is(bytes[i], CLASS_FIND_STOP)) {
        return {text + i, 1};
    }
    const int32_t first = i;
    while (i < end && !Is(bytes[i], CLASS_FIND_STOP)) {
        ++i;
    }
    return {text + first, static_cast<size_t>(i - first)};
}

bool NameMatches(std::string_view name, std::string_view requested)
{
    const size_t n = name.size();
    // name must be a prefix of requested: with name "a", requested "a" and "a=b" match but "ab"
    // does not.
    if (n > requested.size() || std::memcmp(name.data(), requested.data(), n) != 0) {
        return false;
    }
    if (n == requested.size()) {
        return true;
    }
    const char next = requested[n];
    return next == ' ' || next == '=' || next == '/' || next == '[' || next == ']';
}
