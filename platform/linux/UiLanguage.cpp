/*
 * Maps a POSIX locale name to a Windows language id by table lookup: first the exact
 * language_TERRITORY, then the language alone, else US English.
 */
#include "UiLanguage.h"

#include <cstdlib>

namespace {

struct LOCALE_ID
{
    const char* name; // language_TERRITORY, or a language alone
    int id;
};

// The second pass compares only the language part, so zh_MO finds its own id while an unlisted
// zh_XX falls back to the bare zh entry, 0x0804.
constexpr LOCALE_ID LOCALES[] = {
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"en_IN", 0x4009}, {"de_DE", 0x0407}, {"de_AT", 0x0C07}, {"de_CH", 0x0807},
    {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C}, {"fr_BE", 0x080C}, {"fr_CH", 0x100C}, {"es_ES", 0x0C0A},
    {"es_MX", 0x080A}, {"it_IT", 0x0410}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"ja_JP", 0x0411},
    {"ko_KR", 0x0412}, {"ru_RU", 0x0419}, {"nl_NL", 0x0413}, {"pl_PL", 0x0415}, {"tr_TR", 0x041F},
    {"sv_SE", 0x041D}, {"cs_CZ", 0x0405}, {"zh", 0x0804},    {"en", 0x0409},    {"de", 0x0407},
    {"fr", 0x040C},    {"es", 0x0C0A},    {"it", 0x0410},    {"pt", 0x0816},    {"ja", 0x0411},
    {"ko", 0x0412},    {"ru", 0x0419},    {"nl", 0x0413},    {"pl", 0x0415},    {"tr", 0x041F},
    {"sv", 0x041D},    {"cs", 0x0405},
};

} // namespace

int LanguageIdForLocale(const std::string& locale)
{
    // "zh_CN.UTF-8@euro" -> "zh_CN"
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    for (const auto& entry : LOCALES) {
        if (name == entry.name) {
            return entry.id;
        }
    }
    // Example: "pt_AO" is not in the table, so the language "pt" gives 0x0816. A name without '_'
    // is compared whole a second time.
    std::string language = name.substr(0, name.find('_'));
    for (const auto& entry : LOCALES) {
        if (language == entry.name) {
            return entry.id;
        }
    }
    return 0x0409;
}

int GetUserDefaultUILanguage()
{
    // The first variable that is set and non-empty wins even when its value is unknown: LC_ALL=C
    // gives 0x0409 without looking at LANG.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            return LanguageIdForLocale(value);
        }
    }
    return 0x0409;
}
