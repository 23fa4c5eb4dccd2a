#pragma once

#include <string>

// Ids of the dialog's string-table texts that profile operations hand back;
// the texts themselves live in the compiled-in tables (res/StringTable.h).
enum : int
{
    PROFILE_MSG_NONE = 0,
    PROFILE_MSG_NO_CUSTOMER = 1012, // "NO": first item of the customer combo box
    PROFILE_MSG_BAD_FORMAT = 1024,  // "The configuration file is not in the correct format!"
    PROFILE_MSG_NO_PROFILE = 1026,  // "Please import the configuration file first!"
    PROFILE_MSG_INCORRECT = 1027,   // "The configuration file is incorrect!"
};

// The text of a message id in the current table language (UTF-8).
std::string ProfileMessageText(int id);
// The same in the given table language (2052 Chinese, 2057 English).
std::string ProfileMessageText(int id, int tableLanguage);
