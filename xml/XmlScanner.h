#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Node types of ScanNode.
enum : int32_t
{
    XML_NODE_END_TAG = 0,
    XML_NODE_ELEMENT = 1,
    XML_NODE_TEXT = 2,
    XML_NODE_WHITESPACE = 4,
    XML_NODE_CDATA = 8,
    XML_NODE_PI = 16,
    XML_NODE_COMMENT = 32,
    XML_NODE_DOCTYPE = 64,
    XML_NODE_ERROR = -1,
    XML_NODE_END = -2,
};

// Node flag: the start tag ends with "/>".
constexpr int32_t XML_NODE_EMPTY_TAG = 0x10000;

// One scanned node. Names and messages are kept as offsets and constant
// words, so scanning allocates nothing.
struct NodeScan
{
    int32_t type = XML_NODE_END;
    int32_t start = 0;
    int32_t length = 0;
    int32_t flags = 0;
    // Name of a start tag or processing instruction.
    int32_t nameStart = 0;
    int32_t nameLength = 0;
    // A bad node's message is "Incorrect <what> at offset <start>", or
    // "<what> at offset <start> unterminated".
    const char* errorWhat = nullptr;
    bool errorUnterminated = false;
};

// Where ScanNode goes on. end is the first NUL byte or the length of the text,
// whichever comes first, and text[end] is readable (a NUL).
struct TokenCursor
{
    int32_t nameStart = 0;
    int32_t nameEnd = -1; // inclusive; nameStart - 1 when empty
    int32_t next = 0;
    const char* text = nullptr;
    int32_t docFlags = 0;
    int32_t end = 0;
};

// Scans the node at cursor.next and moves cursor.next past it. Never reads
// at or past cursor.end.
void ScanNode(TokenCursor& cursor, NodeScan& node);

// The message of a node of type XML_NODE_ERROR.
std::string NodeErrorText(const NodeScan& node);

// The element name that searches compare: from the byte after the '<' at
// start, leading whitespace skipped, up to a delimiter or end.
std::string_view ElementNameAt(const char* text, int32_t end, int32_t start);

// Whether name matches requested: equal over name's bytes, and requested
// ends there or goes on with one of " =/[]".
bool NameMatches(std::string_view name, std::string_view requested);
