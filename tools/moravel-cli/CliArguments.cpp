/*
 * Validates and normalizes command-line values before any search runs: MAC addresses, HOST:PORT
 * targets, bounded whole numbers and seconds, output paths, and the source of the push password.
 * The parsers write a sentence naming the option and quoting the value into the caller's error
 * string and return false, leaving the output variable untouched. HideSecretsInArguments rewrites
 * argv in place once the options are read. It masks passwords and strips journal credentials, and
 * Overwrite never lets the new text run past the old argument's length.
 */
#include "CliArguments.h"

#include "CJournalLocation.h"
#include "CRunReport.h"
#include "CliMessages.h"
#include "CliTable.h"
#include "SearchTargets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

bool IsHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Only a stream error counts as failure: empty input or a last line without a line end still
// returns true. A trailing carriage return is dropped, so a file with CRLF line ends gives the
// same password.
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

// A bound as people write it: 0.1, 3600.
std::string Bound(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Overwrites an argument in place with text no longer than it.
void Overwrite(char* argument, const std::string& text)
{
    // The argument keeps its byte length: shorter text is padded with NULs and longer text is cut
    // to fit, so writes stay within the existing argument memory.
    const size_t size = std::strlen(argument);
    const size_t kept = std::min(size, text.size());
    std::copy_n(text.data(), kept, argument);
    std::fill(argument + kept, argument + size, '\0');
}

std::string Hidden(const std::string& password)
{
    // At most three asterisks are written, so the mask shows nothing of a longer password's
    // length; an empty password stays empty.
    return std::string(std::min<size_t>(password.size(), 3), '*');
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
        // Separators must sit at positions 2, 5, 8, 11 and 14; the other twelve characters are
        // collected, so "00-1a-2b-00-00-01" gives "001a2b000001".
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
    // Both input forms are checked for hex digits here, and a colon goes before every even index
    // after 0, so "001a2b000001" becomes "00:1A:2B:00:00:01".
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

bool IsValidTarget(const std::string& text)
{
    // The search reads a comma-separated list; one value is one target.
    if (text.empty() || text.find(',') != std::string::npos) {
        return false;
    }
    const size_t colon = text.rfind(':');
    const std::string port = colon == std::string::npos ? "" : text.substr(colon + 1);
    // The port is checked before ParseSearchTargets sees the text. Allowing at most five digits
    // keeps stoi from overflowing before the 65535 limit is tested. "host" and "host:" fail for
    // lack of a port.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
        return false;
    }
    const SEARCH_TARGETS targets = ParseSearchTargets(text.c_str());
    // Exactly one entry, unicast or group, must come out, so text that yields no target is
    // rejected.
    return targets.unicast.size() + targets.groups.size() == 1;
}

bool ParseWholeNumber(const std::string& option, const std::string& text, int64_t min, int64_t max,
                      int64_t& value, std::string& error)
{
    int64_t parsed = 0;
    const char* end = text.data() + text.size();
    // The whole text must be consumed: "12x" and "1.5" stop early and fail. A number too large for
    // int64_t sets a failure code.
    const auto [stop, failure] = std::from_chars(text.data(), end, parsed);
    if (text.empty() || failure != std::errc() || stop != end || parsed < min || parsed > max) {
        error = option + " expects a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", not " + Quoted(text);
        return false;
    }
    value = parsed;
    return true;
}

bool ParseSeconds(const std::string& option, const std::string& text, double min, double max,
                  double& value, std::string& error)
{
    double parsed = 0;
    const char* end = text.data() + text.size();
    // from_chars for double accepts "nan" and "inf", which the isfinite test below rejects;
    // "1e400" fails as out of range.
    const auto [stop, failure] = std::from_chars(text.data(), end, parsed);
    if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(parsed) ||
        parsed < min || parsed > max) {
        error = option + " expects a number of seconds from " + Bound(min) + " to " + Bound(max) +
                ", not " + Quoted(text);
        return false;
    }
    value = parsed;
    return true;
}

std::string Quoted(const std::string& text)
{
    return "\"" + TerminalText(text) + "\"";
}

std::string WithoutCredentials(const std::string& url)
{
    std::string shown = CJournalLocation::Shown(url);
    const size_t scheme = shown.find("://");
    if (scheme == std::string::npos) {
        return shown;
    }
    const size_t authorityEnd = std::min(shown.find_first_of("/?", scheme + 3), shown.size());
    const size_t at = shown.rfind('@', authorityEnd);
    if (at != std::string::npos && at > scheme) {
        shown.erase(scheme + 3, at + 1 - (scheme + 3));
    }
    return shown;
}

void HideSecretsInArguments(int argc, char** argv)
{
    const std::string password = "--password";
    const std::string journal = "--journal";
    // Scanning stops at "--", since the words after it are not options. A --password or --journal
    // given as the last word, with no value after it, is left alone.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            return;
        }
        if ((argument == password || argument == journal) && i + 1 < argc) {
            ++i;
            const std::string value = argv[i];
            Overwrite(argv[i], argument == password ? Hidden(value) : WithoutCredentials(value));
        } else if (argument.rfind(password + "=", 0) == 0) {
            Overwrite(argv[i], password + "=" + Hidden(argument.substr(password.size() + 1)));
        } else if (argument.rfind(journal + "=", 0) == 0) {
            Overwrite(argv[i],
                      journal + "=" + WithoutCredentials(argument.substr(journal.size() + 1)));
        }
    }
}

bool CheckOutputPath(const std::string& path, const std::string& what, std::string& error)
{
    const std::string cannot = "cannot write " + what + " " + TerminalText(path) + ": ";
    // A bare file name has no parent folder, so the current folder is checked.
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    struct stat info
    {};
    int reason = 0;
    if (::stat(folder.c_str(), &info) == 0) {
        // Creating a file needs the folder to be a folder and to allow both writing and entering
        // (W_OK | X_OK). access tests with the real user id.
        reason = !S_ISDIR(info.st_mode)                       ? ENOTDIR
                 : ::access(folder.c_str(), W_OK | X_OK) != 0 ? errno
                                                              : 0;
    } else {
        reason = errno;
    }
    if (reason != 0) {
        error = cannot + "folder " + TerminalText(folder) + ": " + SystemReason(reason);
        return false;
    }
    // A path that does not exist yet is accepted; only an existing folder at the path is rejected.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = cannot + SystemReason(EISDIR);
        return false;
    }
    return true;
}

bool CheckReportPath(const std::string& path, std::string& error)
{
    if (!CRunReport::IsReportPath(path)) {
        error = "--report expects a file name ending in .csv or .json, not " + Quoted(path);
        return false;
    }
    return CheckOutputPath(path, "the report", error);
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
                error = "cannot read the password from standard input: " + SystemReason(errno);
                return false;
            }
            return true;
        }
        std::error_code ec;
        // A folder is rejected up front, so the message gives EISDIR as the reason.
        if (std::filesystem::is_directory(file, ec)) {
            error = "cannot read the password file " + file + ": " + SystemReason(EISDIR);
            return false;
        }
        // errno is cleared so that a failure which sets no errno reports EIO rather than a
        // leftover code.
        errno = 0;
        std::ifstream in(file, std::ios::binary);
        if (!in || !ReadFirstLine(in, password)) {
            error = "cannot read the password file " + file + ": " +
                    SystemReason(errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    }
    // A set but empty MORAVEL_PASSWORD still counts and gives an empty password.
    if (const char* value = std::getenv("MORAVEL_PASSWORD")) {
        password = value;
        return true;
    }
    password = fallback;
    return true;
}
