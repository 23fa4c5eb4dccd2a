#pragma once

#include <string>

// The two string tables of the program, compiled in and looked up by id.
enum : int
{
    LANG_ID_CHINESE_SIMPLIFIED = 2052, // 0x0804
    LANG_ID_ENGLISH_UK = 2057,         // 0x0809
};

// The table language for a user-interface language id: the Chinese ids
// 0x0404, 0x0804 and 0x0C04 select 2052, every other id 2057.
int ResourceLanguageFor(int uiLanguageId);

// Chooses the table used by LoadResString (2052 or 2057; anything else 2057).
void SetResourceLanguage(int tableLanguage);
int GetResourceLanguage();

// The text of id in the chosen table, UTF-8; empty for an unknown id.
std::string LoadResString(int id);
std::string LoadResString(int id, int tableLanguage);
