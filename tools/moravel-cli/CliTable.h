#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text tables for a terminal. Cells may hold what a device or the journal
// sent, so each is made safe to show before it is measured.

// The text with every control character shown escaped: C0 and DEL as \x1b,
// C1 as \u009b, and bytes that are not UTF-8 as \xff. A name can then neither
// move the cursor, recolour nor retitle the terminal.
std::string TerminalText(std::string_view text);

// Cells a terminal gives the UTF-8 text: East Asian wide characters two,
// combining marks none.
size_t DisplayWidth(std::string_view text);

// Lines of cells (each made safe) in columns two cells apart, to standard
// output.
void PrintAligned(const std::vector<std::vector<std::string>>& lines);
