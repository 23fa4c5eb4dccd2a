/*
 * Prepares untrusted text for terminal tables. TerminalText escapes control characters and invalid
 * UTF-8, DisplayWidth counts terminal cells per decoded character, and PrintAligned runs both over
 * every cell to pad its columns. Decode is the step they share: for any bad byte it gives a length
 * of one, so both loops step past that byte alone. DisplayWidth borrows a C.UTF-8 locale for the
 * calling thread for wcwidth and restores the previous one.
 */
#include "CliTable.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>

namespace {

// One decoded character: its code point, or -1 for a byte that starts no
// valid UTF-8 sequence; length in bytes.
struct DECODED
{
    long codePoint;
    size_t length;
};

DECODED Decode(std::string_view text, size_t at)
{
    // Reads bytes as unsigned, so bytes above 0x7F compare as 0x80 to 0xFF and not as negative
    // values.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) {
        return {first, 1};
    }
    // Lead byte pattern, its payload bits, sequence length, least code point.
    struct FORM
    {
        unsigned char mask;
        unsigned char lead;
        size_t length;
        long least;
    };
    // For example, 0xC3 & 0xE0 is 0xC0, the two-byte form. Continuation bytes 0x80 to 0xBF and
    // bytes 0xF8 to 0xFF match no form and decode as -1.
    static constexpr FORM FORMS[] = {
        {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
    const auto* form = std::find_if(std::begin(FORMS), std::end(FORMS),
                                    [&](const FORM& f) { return (first & f.mask) == f.lead; });
    if (form == std::end(FORMS)) {
        return {-1, 1};
    }
    const size_t length = form->length;
    const long least = form->least;
    // Keeps the lead byte's payload bits. For 0xC3 0xA9, 0xC3 keeps 0x03, then (0x03 << 6) | (0xA9
    // & 0x3F) gives 0xE9.
    long codePoint = first & static_cast<unsigned char>(~form->mask);
    // When the end of the text cuts a sequence off, only its lead byte is escaped, and the
    // following bytes are decoded on their own.
    if (at + length > text.size()) {
        return {-1, 1};
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return {-1, 1};
        }
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if (codePoint < least || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
        return {-1, 1};
    }
    return {codePoint, length};
}

// glibc's UTF-8 character widths, whatever locale the program runs in; null
// where C.UTF-8 is missing (then every character takes one cell).
locale_t Utf8Locale()
{
    // Created once, on the first call, and kept for the life of the program; C++ makes the
    // initialization of a function-local static thread-safe.
    static const locale_t UTF8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return UTF8;
}

} // namespace

std::string TerminalText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    char escaped[8];
    for (size_t i = 0; i < text.size();) {
        const DECODED c = Decode(text, i);
        if (c.codePoint < 0) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned char>(text[i]));
            shown += escaped;
        } else if (c.codePoint < 0x20 || c.codePoint == 0x7F) {
            std::snprintf(escaped, sizeof(escaped), "\\x%02lx", c.codePoint);
            shown += escaped;
        } else if (c.codePoint >= 0x80 && c.codePoint <= 0x9F) {
            std::snprintf(escaped, sizeof(escaped), "\\u%04lx", c.codePoint);
            shown += escaped;
        } else {
            // A valid, printable character is copied as its original bytes.
            shown.append(text.substr(i, c.length));
        }
        i += c.length;
    }
    return shown;
}

size_t DisplayWidth(std::string_view text)
{
    const locale_t utf8 = Utf8Locale();
    // uselocale switches only the calling thread, and the previous locale is put back before
    // returning.
    const locale_t previous = utf8 != nullptr ? uselocale(utf8) : nullptr;
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const DECODED c = Decode(text, i);
        // Invalid bytes, or a missing C.UTF-8 locale, count as one cell. Otherwise wcwidth is
        // given the code point as a wchar_t.
        const int cells =
            c.codePoint < 0 || utf8 == nullptr ? 1 : wcwidth(static_cast<wchar_t>(c.codePoint));
        // Characters without a width of their own (unassigned) still take a cell.
        width += cells < 0 ? 1 : static_cast<size_t>(cells);
        i += c.length;
    }
    if (utf8 != nullptr) {
        uselocale(previous);
    }
    return width;
}

void PrintAligned(const std::vector<std::vector<std::string>>& lines)
{
    std::vector<std::vector<std::string>> shown;
    std::vector<size_t> widths;
    for (const auto& line : lines) {
        std::vector<std::string> cells;
        cells.reserve(line.size());
        for (const auto& cell : line) {
            cells.push_back(TerminalText(cell));
        }
        // Rows may have different cell counts, so widths grows to the longest row seen, and new
        // columns start at 0.
        widths.resize(std::max(widths.size(), cells.size()), 0);
        for (size_t i = 0; i < cells.size(); ++i) {
            // Widths are measured on the escaped text, which is what gets printed, so an escape
            // such as \x1b counts four cells.
            widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
        }
        shown.push_back(std::move(cells));
    }
    std::string text;
    for (const auto& cells : shown) {
        for (size_t i = 0; i < cells.size(); ++i) {
            text += cells[i];
            if (i + 1 < cells.size()) {
                // Pads to the column's widest cell plus two. Since widths[i] is at least this
                // cell's width, the count cannot underflow; for example, width 5 and a cell of 3
                // cells gives 4 spaces. The last cell of a row is never padded.
                text.append(widths[i] + 2 - DisplayWidth(cells[i]), ' ');
            }
        }
        text += '\n';
    }
    // The whole table is built first and then written in one go.
    std::cout << text << std::flush;
}
