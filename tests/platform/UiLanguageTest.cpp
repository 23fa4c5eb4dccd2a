/*
 * Checks how a POSIX locale string becomes a Windows-style UI language id, and in which order the
 * environment variables are consulted. It also checks how that id selects one of two string tables
 * and the texts those tables hold. The tests go through LanguageIdForLocale,
 * GetUserDefaultUILanguage, ResourceLanguageFor and LoadResString, and the last test changes the
 * process-wide resource language.
 */
#include "UiLanguage.h"
#include "StringTable.h"

#include <gtest/gtest.h>

TEST(UiLanguage, LocaleGivesWindowsLanguageId)
{
    struct Case
    {
        const char* locale;
        int id;
    };
    // Only the language and territory decide the id. Encoding suffixes and @-modifiers are
    // ignored, de_LU maps like de_DE, and C, POSIX, an unknown pair and an empty string all fall
    // back to 0x0409.
    const Case cases[] = {
        {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404}, {"zh_HK", 0x0C04},
        {"zh_SG.GBK", 0x1004},   {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8@euro", 0x0809},
        {"de_DE.UTF-8", 0x0407}, {"de_LU", 0x0407},       {"C", 0x0409},
        {"POSIX", 0x0409},       {"xx_YY", 0x0409},       {"", 0x0409},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageIdForLocale(c.locale), c.id) << c.locale;
    }
}

TEST(UiLanguage, EnvironmentOrderIsLcAllThenLcMessagesThenLang)
{
    // An empty LC_ALL counts as unset, so LC_MESSAGES decides first. A non-empty LC_ALL then
    // overrides it. With both removed LANG decides, and with nothing set the id is 0x0409.
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "zh_HK.UTF-8", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0C04);
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0809);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
    unsetenv("LANG");
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
}

TEST(StringTable, ChineseIdsSelectSimplifiedChineseOthersEnglish)
{
    struct Case
    {
        int ui;
        int table;
    };
    // 0x0804, 0x0404 and 0x0C04 map to table 2052, the decimal form of 0x0804. Every other id,
    // including 0x1004, maps to 2057, the decimal form of 0x0809.
    const Case cases[] = {
        {0x0804, 2052}, {0x0404, 2052}, {0x0C04, 2052}, {0x0409, 2057},
        {0x0809, 2057}, {0x1004, 2057}, {0x0407, 2057},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResourceLanguageFor(c.ui), c.table) << std::hex << c.ui;
    }
}

TEST(StringTable, EveryIdHasBothTextsAndUnknownIdsAreEmpty)
{
    // 1001 through 1031 is the defined range. 1000 and 1032 sit just outside it and load as empty
    // strings.
    for (int id = 1001; id <= 1031; ++id) {
        EXPECT_FALSE(LoadResString(id, 2052).empty()) << id;
        EXPECT_FALSE(LoadResString(id, 2057).empty()) << id;
    }
    EXPECT_EQ(LoadResString(1028, 2057), "The Import Profiles tool");
    EXPECT_EQ(LoadResString(1028, 2052), "导入配置文件工具");
    EXPECT_EQ(LoadResString(1030, 2057), "Username or password wrong!");
    EXPECT_EQ(LoadResString(1000, 2057), "");
    EXPECT_EQ(LoadResString(1032, 2052), "");

    SetResourceLanguage(2052);
    EXPECT_EQ(LoadResString(1011), "配置成功。");
    // An unknown table number is not kept: the language falls back to 2057, so the one-argument
    // LoadResString returns the English text.
    SetResourceLanguage(1234);
    EXPECT_EQ(GetResourceLanguage(), 2057);
    EXPECT_EQ(LoadResString(1011), "Success!");
}
