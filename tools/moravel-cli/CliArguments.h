#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Checks of command-line values that must fail before any search starts.
// Each check that can fail gives the usage message: a sentence naming the
// option and the value as given.

// "00:1A:2B:00:00:01", "00-1a-2b-00-00-01" and "001A2B000001" are one MAC:
// returns it upper case with colons; nothing for any other text.
std::optional<std::string> CanonicalMac(std::string_view text);

// One HOST:PORT the search can probe.
bool IsValidTarget(const std::string& text);

// A whole number from min to max; not a number, a fraction or out of range
// gives "OPTION expects a whole number from MIN to MAX, not "TEXT"".
bool ParseWholeNumber(const std::string& option, const std::string& text, int64_t min, int64_t max,
                      int64_t& value, std::string& error);
// Seconds from min to max (fractions allowed); nan and inf are not numbers.
bool ParseSeconds(const std::string& option, const std::string& text, double min, double max,
                  double& value, std::string& error);

// The value as a usage message quotes it: control characters escaped.
std::string Quoted(const std::string& text);

// A journal URL without its credentials (user, password, password=...), for
// messages and the process list.
std::string WithoutCredentials(const std::string& url);

// Overwrites, in the program's own argument memory, the value of --password
// and the credentials of a --journal URL, so that the process list shows
// neither once the options are read.
void HideSecretsInArguments(int argc, char** argv);

// A file that can be written: its folder exists and may be written, and it is
// not a folder. false with "cannot write WHAT PATH: why" otherwise.
bool CheckOutputPath(const std::string& path, const std::string& what, std::string& error);

// A --report FILE that can be written: ".csv" or ".json", in a folder that
// exists and may be written. false with the message otherwise.
bool CheckReportPath(const std::string& path, std::string& error);

// Where push takes the password from: --password, else --password-file
// (first line without its line end; "-" is standard input), else
// MORAVEL_PASSWORD, else fallback. False with a reason when the file cannot
// be read.
bool ResolvePassword(const std::optional<std::string>& option, const std::string& file,
                     const std::string& fallback, std::string& password, std::string& error);
