#pragma once

#include <optional>
#include <string>
#include <string_view>

// Checks of command-line values that must fail before any search starts.

// "00:1A:2B:00:00:01", "00-1a-2b-00-00-01" and "001A2B000001" are one MAC:
// returns it upper case with colons; nothing for any other text.
std::optional<std::string> CanonicalMac(std::string_view text);

// A --journal value: empty when it is sqlite:PATH, postgresql://... or off,
// else why not.
std::string JournalValidator(const std::string& url);

// One HOST:PORT the search can probe.
bool IsValidTarget(const std::string& text);

// Where push takes the password from: --password, else --password-file
// (first line without its line end; "-" is standard input), else
// MORAVEL_PASSWORD, else fallback. False with a reason when the file cannot
// be read.
bool ResolvePassword(const std::optional<std::string>& option, const std::string& file,
                     const std::string& fallback, std::string& password, std::string& error);
