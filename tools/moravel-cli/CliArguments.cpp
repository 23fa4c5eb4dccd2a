#include "CliArguments.h"

#include "CJournalLocation.h"
#include "SearchTargets.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

bool IsHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool ReadFirstLine(std::istream& in, std::string& line)
{
    line.clear();
    std::getline(in, line);
    if (in.bad()) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

} // namespace

std::optional<std::string> CanonicalMac(std::string_view text)
{
    std::string digits;
    if (text.size() == 12) {
        digits = text;
    } else if (text.size() == 17) {
        // One separator throughout, after every pair.
        const char separator = text[2];
        if (separator != ':' && separator != '-') {
            return std::nullopt;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            if (i % 3 == 2) {
                if (text[i] != separator) {
                    return std::nullopt;
                }
            } else {
                digits += text[i];
            }
        }
    } else {
        return std::nullopt;
    }
    std::string canonical;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (!IsHex(digits[i])) {
            return std::nullopt;
        }
        if (i > 0 && i % 2 == 0) {
            canonical += ':';
        }
        canonical += static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
    }
    return canonical;
}

std::string JournalValidator(const std::string& url)
{
    return CJournalLocation::IsValid(url) ? std::string()
                                          : "neither sqlite:PATH, postgresql://... nor off";
}

bool IsValidTarget(const std::string& text)
{
    // The search reads a comma-separated list; one value is one target.
    if (text.empty() || text.find(',') != std::string::npos) {
        return false;
    }
    const size_t colon = text.rfind(':');
    const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
        return false;
    }
    const SEARCH_TARGETS targets = ParseSearchTargets(text.c_str());
    return targets.unicast.size() + targets.groups.size() == 1;
}

bool ResolvePassword(const std::optional<std::string>& option, const std::string& file,
                     const std::string& fallback, std::string& password, std::string& error)
{
    if (option) {
        password = *option;
        return true;
    }
    if (!file.empty()) {
        if (file == "-") {
            if (!ReadFirstLine(std::cin, password)) {
                error = "cannot read the password from standard input";
                return false;
            }
            return true;
        }
        std::ifstream in(file, std::ios::binary);
        if (!in || !ReadFirstLine(in, password)) {
            error = "cannot read the password file " + file;
            return false;
        }
        return true;
    }
    if (const char* value = std::getenv("MORAVEL_PASSWORD")) {
        password = value;
        return true;
    }
    password = fallback;
    return true;
}
