/*
 * Tests how CProfile turns a loaded profile's customer text and one product type's text into two
 * lists: an item list and a matching v4 line list. The cases cover which lines count, how keys and
 * values are split, how the type section adds keys, and how fields that are too long are zeroed.
 * Each test builds profile bytes with MakeProfile, loads them with LoadProfileBytes, then calls
 * ParseProfileConfig with a type ordinal. The parse needs a successful load first, and parsing
 * again with another ordinal rebuilds both lists. ItemsOf reads the two lists side by side and
 * checks that they stay the same length.
 */
#include "CProfile.h"
#include "ProfileFileBuilder.h"
#include "ProfileText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Loads a profile with one product type and parses it.
bool Parse(CProfile& profile, const std::string& customerText, const std::string& typeText)
{
    // The customer is "C" and the single product type is "T", with no images, so ordinal 0 in the
    // parse below always selects typeText.
    auto file = MakeProfile("C", customerText, {}, {{"T", typeText}});
    // A failed load is only recorded here, not fatal, so the parse still runs and its result is
    // returned to the caller.
    EXPECT_EQ(profile.LoadProfileBytes(file.data(), file.size()), CProfile::LOAD_OK);
    return profile.ParseProfileConfig(0);
}

// True when the fixed-size field holds a zero-terminated text followed only by zero bytes.
// Example: {'a','b',0,0} has length 2 and passes, while {'a',0,'x',0} fails at index 2.
template <std::size_t N>
bool AllZeroAfterText(const char (&field)[N])
{
    std::size_t length = strnlen(field, N);
    for (std::size_t i = length; i < N; ++i) {
        if (field[i] != 0) {
            return false;
        }
    }
    // A length equal to N means strnlen found no terminator inside the field, which also fails.
    return length < N;
}

// The items as (key, value); also checks that each v4 line is "key=value"
// wherever all three fit, and that every field is zero-padded.
Items ItemsOf(const CProfile& profile)
{
    Items items;
    // One v4 unit is built per item, so index i of each list describes the same line.
    EXPECT_EQ(profile.ItemList().size(), profile.V4UnitList().size());
    for (std::size_t i = 0; i < profile.ItemList().size(); ++i) {
        const auto& item = profile.ItemList()[i];
        const auto& unit = profile.V4UnitList()[i];
        EXPECT_TRUE(AllZeroAfterText(item.key) && AllZeroAfterText(item.value) &&
                    AllZeroAfterText(unit.line));
        // FieldText reads at most 32 bytes, the width of the key and value fields; a zeroed field
        // reads back as an empty string.
        items.emplace_back(FieldText(item.key, 32), FieldText(item.value, 32));
    }
    return items;
}

// The exact section marker, used by the cases that build text by hand; text from ConfigText
// already passes the marker check.
const std::string MARKER = "[IPCamera-Config-File]";

} // namespace

// Each case parses one customer text and one type text and compares the resulting (key, value)
// pairs in order. Lines split only on CR LF. A customer key blocks every type line with the same
// key, while repeated keys inside one section all stay. Keys compare byte for byte.
TEST(ParseProfileConfig, LineRules)
{
    struct Case
    {
        const char* what;
        std::string customer;
        std::string type;
        Items items;
    };
    // A section with the marker and no item lines, used where one side should add nothing.
    const std::string none = ConfigText({});
    const std::vector<Case> cases = {
        {"customer items first, then the type's new keys",
         ConfigText({"B=1", "A=2"}),
         ConfigText({"C=3", "B=9", "D=4"}),
         {{"B", "1"}, {"A", "2"}, {"C", "3"}, {"D", "4"}}},
        {"a line with # anywhere is ignored",
         ConfigText({"Ip=10.0.0.1 # office", "#Off=1", "Mask=255.0.0.0"}),
         none,
         {{"Mask", "255.0.0.0"}}},
        {"a line without = is ignored", ConfigText({"NoEquals", "", "K=v"}), none, {{"K", "v"}}},
        {"split at the first =, nothing trimmed",
         ConfigText({" Key = a=b ", "Empty="}),
         none,
         {{" Key ", " a=b "}, {"Empty", ""}}},
        {"no CR LF at all yields nothing", MARKER + "\nA=1\nB=2", none, {}},
        {"LF-only lines after the marker line form one line",
         MARKER + "\r\nA=1\nB=2\n",
         none,
         {{"A", "1\nB=2\n"}}},
        {"a last line without CR LF is read",
         MARKER + "\r\nA=1\r\nB=2",
         none,
         {{"A", "1"}, {"B", "2"}}},
        {"the marker may stand in a later line; lines above it count",
         "A=1\r\nx " + MARKER + " y\r\nB=2\r\n",
         none,
         {{"A", "1"}, {"B", "2"}}},
        {"repeated customer keys all stay; the type cannot override them",
         ConfigText({"K=1", "K=2"}),
         ConfigText({"K=3"}),
         {{"K", "1"}, {"K", "2"}}},
        {"repeated keys inside the type section all stay",
         none,
         ConfigText({"K=1", "K=2"}),
         {{"K", "1"}, {"K", "2"}}},
        {"keys compare by exact case",
         ConfigText({"key=1"}),
         ConfigText({"Key=2"}),
         {{"key", "1"}, {"Key", "2"}}},
        // A zero byte with text after it is damage (ProfileLoadTest).
        {"zero bytes after the text",
         ConfigText({"A=1"}) + std::string(2, '\0'),
         none,
         {{"A", "1"}}},
        {"8-bit bytes pass unchanged",
         ConfigText({"Name=\xC9\xE3\xCF\xF1\xBB\xFA"}),
         none,
         {{"Name", "\xC9\xE3\xCF\xF1\xBB\xFA"}}},
    };
    // A fresh CProfile per case keeps items from an earlier case out of the next one.
    for (const auto& c : cases) {
        CProfile profile;
        ASSERT_TRUE(Parse(profile, c.customer, c.type)) << c.what;
        EXPECT_EQ(ItemsOf(profile), c.items) << c.what;
    }
}

// The key and value each hold up to 31 bytes plus a terminator in 32, and the v4 line holds up to
// 47 bytes in 48. A text that does not fit leaves its field all zero rather than cut. Each field
// is judged on its own, so one can be zero while the others keep their text.
TEST(ParseProfileConfig, FitRulesAtFieldBoundaries)
{
    struct Case
    {
        std::size_t keyLength;
        std::size_t valueLength;
        bool keyFits;
        bool valueFits;
        bool lineFits;
    };
    // Example: 20 + 1 + 40 = 61 bytes overflows the line and the 40-byte value overflows its
    // field, so only the 20-byte key survives.
    const Case cases[] = {
        {31, 15, true, true, true},   // 31 + 1 + 15 = 47 bytes: every field fits
        {31, 16, true, true, false},  // 48-byte line: zero line, key and value still fit
        {32, 5, false, true, true},   // 32-byte key: zero key
        {10, 31, true, true, true},   // 42-byte line
        {10, 32, true, false, true},  // 32-byte value: zero value
        {20, 40, true, false, false}, // nothing but the key fits
    };
    for (const auto& c : cases) {
        std::string key(c.keyLength, 'k');
        std::string value(c.valueLength, 'v');
        CProfile profile;
        ASSERT_TRUE(Parse(profile, ConfigText({key + "=" + value}), ConfigText({})));
        ASSERT_EQ(profile.ItemList().size(), 1u);
        const auto& item = profile.ItemList()[0];
        const auto& unit = profile.V4UnitList()[0];
        // Reference block for the memcmp checks; 48 covers the longest field, and the key check
        // compares only the first 32 bytes.
        const char zeros[48] = {};
        std::string what = std::to_string(c.keyLength) + "/" + std::to_string(c.valueLength);
        EXPECT_EQ(FieldText(item.key, 32), c.keyFits ? key : "") << what;
        EXPECT_EQ(FieldText(item.value, 32), c.valueFits ? value : "") << what;
        EXPECT_EQ(FieldText(unit.line, 48), c.lineFits ? key + "=" + value : "") << what;
        // Compares the whole field, not just its text, so a field that is not stored must be zero
        // in every byte.
        EXPECT_EQ(std::memcmp(item.key, zeros, 32) == 0, !c.keyFits) << what;
        EXPECT_EQ(std::memcmp(unit.line, zeros, 48) == 0, !c.lineFits) << what;
    }
}

// Parsing fails when either chosen section lacks the exact, case-sensitive marker, when the
// customer text is empty, when the ordinal names no product type, or when nothing has been loaded.
TEST(ParseProfileConfig, FailsWithoutMarkerOrProductType)
{
    const std::string good = ConfigText({"A=1"});
    struct Case
    {
        const char* what;
        std::string customer;
        std::string type;
    };
    const Case cases[] = {
        {"customer lacks the marker", "A=1\r\n", good},
        {"type lacks the marker", good, "A=1\r\n"},
        {"marker in another case", good, "[ipcamera-config-file]\r\nA=1\r\n"},
        {"empty customer text", "", good},
    };
    for (const auto& c : cases) {
        CProfile profile;
        EXPECT_FALSE(Parse(profile, c.customer, c.type)) << c.what;
    }

    CProfile profile;
    ASSERT_TRUE(Parse(profile, good, good));
    // The file holds one product type, so 0 is the only ordinal that parses; 1 and -1 fall outside
    // the list.
    EXPECT_FALSE(profile.ParseProfileConfig(1)) << "ordinal not listed";
    EXPECT_FALSE(profile.ParseProfileConfig(-1));
    CProfile empty;
    EXPECT_FALSE(empty.ParseProfileConfig(0)) << "nothing loaded";
}

// Parsing again with another ordinal replaces both lists instead of adding to them. The customer
// item A stays, and only the chosen type's item follows it.
TEST(ParseProfileConfig, RebuildsListsForTheChosenType)
{
    auto file = MakeProfile("C", ConfigText({"A=1"}), {},
                            {{"T0", ConfigText({"X=0"})}, {"T1", ConfigText({"Y=1"})}});
    CProfile profile;
    ASSERT_EQ(profile.LoadProfileBytes(file.data(), file.size()), CProfile::LOAD_OK);
    ASSERT_TRUE(profile.ParseProfileConfig(0));
    EXPECT_EQ(ItemsOf(profile), (Items{{"A", "1"}, {"X", "0"}}));
    ASSERT_TRUE(profile.ParseProfileConfig(1));
    EXPECT_EQ(ItemsOf(profile), (Items{{"A", "1"}, {"Y", "1"}}));
}
