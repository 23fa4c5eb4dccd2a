/*
 * Turns profile message ids into their texts through the compiled-in string tables.
 */
#include "ProfileMessages.h"

#include "StringTable.h"

std::string ProfileMessageText(int id)
{
    return LoadResString(id);
}

std::string ProfileMessageText(int id, int tableLanguage)
{
    return LoadResString(id, tableLanguage);
}
