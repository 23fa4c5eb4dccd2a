#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Profile texts are 8-bit: bytes bound for a device pass through unchanged.
// Only what is shown to an operator is decoded: as UTF-8 when it is valid
// UTF-8, otherwise as GBK; bytes that are neither become U+FFFD.
std::string ProfileDisplayText(std::string_view bytes);

// The zero-terminated text of a fixed-size field (no terminator needed when
// the text fills the field).
std::string FieldText(const char* field, std::size_t fieldSize);

bool IsValidUtf8(std::string_view bytes);
