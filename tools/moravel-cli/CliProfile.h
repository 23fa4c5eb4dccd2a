#pragma once

#include <string>

class CProfile;

// Loading a profile for push and inspect, with the messages a person reads.

// Loads path into profile; false with the message printed: "cannot open
// profile FILE: why" or the dialog's text, the file name and, when the
// profile reader gives one, the reason it refused the file.
bool LoadProfileOrSay(CProfile& profile, const std::string& path);

// "moravel-cli: TEXT FILE" with the reason when there is one.
void SayProfileError(const std::string& dialogText, const std::string& path,
                     const std::string& reason = "");

// The product type names of the loaded profile in the order the dialog
// lists them, as "A, B, C".
std::string ProductTypeList(const CProfile& profile);
