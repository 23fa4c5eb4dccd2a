#pragma once

#include <string>

// The user's interface language as a Windows language id, from the locale
// (LC_ALL, then LC_MESSAGES, then LANG): zh_CN 0x0804, zh_TW 0x0404,
// zh_HK 0x0C04, zh_SG 0x1004, en_US 0x0409, en_GB 0x0809, other languages
// their Windows ids where known, else 0x0409.
int GetUserDefaultUILanguage();

// The same rule for one locale text such as "zh_CN.UTF-8".
int LanguageIdForLocale(const std::string& locale);
