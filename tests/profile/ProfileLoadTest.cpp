/*
 * Tests how CProfile loads a profile: where each section is indexed, how image names are routed to
 * slots, and how product types are numbered and sorted. It also covers which damaged or truncated
 * files are refused with PROFILE_MSG_BAD_FORMAT. The PreviousProfile fixture loads a first
 * profile. Every refused load must then leave that profile's name, images, product types, parse
 * result and payload unchanged. Further tests cover reading from disk, the text shown for names,
 * the SHA-256 of the stored file, control bytes in texts, and the reason kept in LoadError.
 */
#include "CProfile.h"
#include "ProfileFileBuilder.h"
#include "ProfileMessages.h"
#include "ProfileText.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Each text is a marker line plus one item, so a parse of both gives two items.
const std::string CUSTOMER_TEXT = ConfigText({"Language=English"});
const std::string TYPE_TEXT = ConfigText({"Model=IPC"});

int Load(CProfile& profile, const std::vector<unsigned char>& file)
{
    return profile.LoadProfileBytes(file.data(), file.size());
}

std::string Name(const PROFILE_SECTION_INFO& section)
{
    // Section names are fixed-size fields, read within their sizeof bound.
    return FieldText(section.name, sizeof(section.name));
}

// The image a run sends, as deciphered at load, without its trailing zero.
std::string PlainImage(const CProfile& profile, PROFILE_IMAGE_SLOT slot)
{
    // The stored image keeps a zero after its data, so a non-empty buffer is one byte longer than
    // the image.
    const std::vector<unsigned char>& plain = profile.PlainImage(slot);
    if (plain.empty()) {
        return {};
    }
    EXPECT_EQ(plain.back(), 0) << "no zero after the image";
    return {reinterpret_cast<const char*>(plain.data()), plain.size() - 1};
}

std::vector<std::string> TypeNames(const CProfile& profile, const std::vector<int32_t>& ordinals)
{
    std::vector<std::string> names;
    for (int32_t ordinal : ordinals) {
        // ProductTypes is keyed by ordinal, and at throws for an ordinal that is not there.
        names.push_back(Name(profile.ProductTypes().at(ordinal)));
    }
    return names;
}

void WriteFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The previous profile must stay loaded and usable after a rejected load.
class PreviousProfile : public testing::Test
{
protected:
    void SetUp() override
    {
        // One login logo and one product type. After every refused load, ExpectFirstProfileIntact
        // checks the name, the logo in both forms, the two parsed items and the payload.
        ASSERT_EQ(Load(m_profile, MakeProfile("FIRST", CUSTOMER_TEXT, {{"icon.png", "LOGIN"}},
                                              {{"IPC-A", TYPE_TEXT}})),
                  CProfile::LOAD_OK);
    }

    void ExpectFirstProfileIntact()
    {
        EXPECT_EQ(m_profile.CustomerName(), "FIRST");
        EXPECT_EQ(Plain(m_profile, m_profile.ImageSlot(SLOT_LOGIN_LOGO)), "LOGIN");
        EXPECT_EQ(PlainImage(m_profile, SLOT_LOGIN_LOGO), "LOGIN");
        ASSERT_EQ(m_profile.ProductTypes().size(), 1u);
        ASSERT_TRUE(m_profile.ParseProfileConfig(0));
        EXPECT_EQ(m_profile.ItemList().size(), 2u);
        std::unique_ptr<unsigned char[]> payload;
        int32_t length = 0;
        ASSERT_EQ(m_profile.GetSendData(true, payload, length), 1);
        std::string bytes(reinterpret_cast<const char*>(payload.get()),
                          static_cast<std::size_t>(length));
        // The login logo is the last part of this v4 payload and carries no trailing zero, so the
        // payload ends with its five bytes.
        EXPECT_EQ(bytes.substr(bytes.size() - 5), "LOGIN");
    }

    CProfile m_profile;
};

} // namespace

TEST(ProfileLoad, IndexesSectionsAtTheirFileOffsets)
{
    ProfileFileBuilder builder;
    builder.Entry("ACME", CUSTOMER_TEXT).U32(2);
    // The title image's data starts after the magic, the body so far, its 4-byte name length, the
    // 14-byte name and its 4-byte size.
    std::size_t titleData = 8 + builder.BodySize() + 4 + 14 + 4;
    builder.Entry("title_icon.png", "TITLE").Entry("wallpaper.jpg", "WALL");
    // The same for IPC-B: the name length, 5 name bytes, then the size.
    std::size_t typeData = 8 + builder.BodySize() + 4 + 5 + 4;
    builder.Entry("IPC-B", TYPE_TEXT);

    CProfile profile;
    ASSERT_EQ(Load(profile, builder.File()), CProfile::LOAD_OK);

    const PROFILE_SECTION_INFO& customer = profile.CustomerSection();
    EXPECT_EQ(Name(customer), "ACME");
    EXPECT_EQ(customer.offset, 8u + 4 + 4 + 4); // magic, name length, "ACME", size
    EXPECT_EQ(customer.size, TestEncipher(CUSTOMER_TEXT).size());
    EXPECT_TRUE(profile.HasImages());
    EXPECT_EQ(profile.ImageSlot(SLOT_TITLE_LOGO).offset, titleData);
    // TITLE is five bytes, so the PKCS#5 pad makes its section exactly one 8-byte block.
    EXPECT_EQ(profile.ImageSlot(SLOT_TITLE_LOGO).size, 8u);
    EXPECT_EQ(Plain(profile, profile.ImageSlot(SLOT_WALLPAPER)), "WALL");
    ASSERT_EQ(profile.ProductTypes().size(), 1u);
    EXPECT_EQ(profile.ProductTypes().at(0).offset, typeData);
    EXPECT_EQ(Name(profile.ProductTypes().at(0)), "IPC-B");
}

TEST(ProfileLoad, RoutesImageNamesToSlots)
{
    struct Case
    {
        const char* name;
        PROFILE_IMAGE_SLOT slot;
    };
    const Case cases[] = {
        {"title_icon.png", SLOT_TITLE_LOGO}, // "title" is tested before "icon"
        {"icon.png", SLOT_LOGIN_LOGO},        {"TabletLogo.jpg", SLOT_TABLET_LOGO},
        {"start.jpg", SLOT_START_IMAGE},      {"wallpaper.png", SLOT_WALLPAPER},
        {"start_icon.png", SLOT_START_IMAGE}, {"Title_icon.png", SLOT_LOGIN_LOGO}, // case-sensitive
        {"tabletlogo.jpg", SLOT_NONE},        {"logo.png", SLOT_NONE},
    };
    for (const auto& c : cases) {
        // Matching is case-sensitive and by substring. A name holding both start and icon goes to
        // the start slot, Title_icon.png misses title and falls back to icon, and tabletlogo.jpg
        // and logo.png match no slot.
        EXPECT_EQ(CProfile::SlotForName(c.name), c.slot) << c.name;

        CProfile profile;
        ASSERT_EQ(
            Load(profile, MakeProfile("C", CUSTOMER_TEXT, {{c.name, "IMG"}}, {{"T", TYPE_TEXT}})),
            CProfile::LOAD_OK)
            << c.name;
        EXPECT_TRUE(profile.HasImages());
        for (int slot = SLOT_LOGIN_LOGO; slot < SLOT_COUNT; ++slot) {
            const auto& section = profile.ImageSlot(static_cast<PROFILE_IMAGE_SLOT>(slot));
            EXPECT_EQ(Name(section), slot == c.slot ? c.name : "") << c.name << " slot " << slot;
        }
        // An entry that matches no slot is skipped and not listed, yet HasImages still holds since
        // the image count was nonzero.
        EXPECT_EQ(profile.ImageEntries().size(), c.slot == SLOT_NONE ? 0u : 1u) << c.name;
        EXPECT_EQ(profile.ProductTypes().size(), 1u) << c.name; // read on past a skipped entry
    }
}

TEST(ProfileLoad, LaterImageOfTheSameSlotWins)
{
    CProfile profile;
    ASSERT_EQ(Load(profile, MakeProfile("C", CUSTOMER_TEXT,
                                        {{"icon.png", "OLD"}, {"login_icon.jpg", "NEW"}}, {})),
              CProfile::LOAD_OK);
    // Both names route to the login slot. The slot keeps the later entry, while ImageEntries lists
    // both.
    EXPECT_EQ(Name(profile.ImageSlot(SLOT_LOGIN_LOGO)), "login_icon.jpg");
    EXPECT_EQ(Plain(profile, profile.ImageSlot(SLOT_LOGIN_LOGO)), "NEW");
    EXPECT_EQ(PlainImage(profile, SLOT_LOGIN_LOGO), "NEW");
    EXPECT_EQ(profile.ImageEntries().size(), 2u);
}

TEST(ProfileLoad, ImageCountZeroMeansNoImages)
{
    CProfile profile;
    ASSERT_EQ(Load(profile, MakeProfile("C", CUSTOMER_TEXT, {}, {{"T", TYPE_TEXT}})),
              CProfile::LOAD_OK);
    EXPECT_FALSE(profile.HasImages());
    EXPECT_TRUE(profile.ImageEntries().empty());
}

TEST(ProfileLoad, ProductTypesKeepFileOrdinalsAndListSortedByName)
{
    ProfileFileBuilder builder;
    builder.Entry("C", CUSTOMER_TEXT).U32(0);
    builder.Entry("zeta", TYPE_TEXT);
    builder.Name("empty").U32(0); // size 0: not listed, takes no ordinal
    builder.Entry("Alpha", TYPE_TEXT).Entry("beta", TYPE_TEXT).Entry("alpha", TYPE_TEXT);

    CProfile profile;
    ASSERT_EQ(Load(profile, builder.File()), CProfile::LOAD_OK);
    std::vector<int32_t> fileOrder;
    for (const auto& [ordinal, section] : profile.ProductTypes()) {
        fileOrder.push_back(ordinal);
    }
    // Ordinals count only listed types in file order. Because empty takes no ordinal, Alpha gets 1
    // and alpha gets 3.
    EXPECT_EQ(fileOrder, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(TypeNames(profile, fileOrder),
              (std::vector<std::string>{"zeta", "Alpha", "beta", "alpha"}));
    EXPECT_EQ(TypeNames(profile, profile.ProductTypesByName()),
              (std::vector<std::string>{"Alpha", "alpha", "beta", "zeta"}));
    // 1 is Alpha's ordinal; Alpha heads the sorted list, while zeta heads the file.
    // FindProductType returns -1 for a name that was never listed.
    EXPECT_EQ(profile.DefaultProductType(), 1);
    EXPECT_EQ(profile.FindProductType("beta"), 2);
    EXPECT_EQ(profile.FindProductType("empty"), -1);
}

TEST(ProfileLoad, SecondProfileReplacesEverythingOfTheFirst)
{
    CProfile profile;
    ASSERT_EQ(
        Load(profile, MakeProfile("ONE", CUSTOMER_TEXT, {{"icon.png", "A"}, {"wallpaper.png", "B"}},
                                  {{"T1", TYPE_TEXT}, {"T2", TYPE_TEXT}})),
        CProfile::LOAD_OK);
    ASSERT_EQ(Load(profile, MakeProfile("TWO", CUSTOMER_TEXT, {{"title_icon.png", "C"}},
                                        {{"T3", TYPE_TEXT}})),
              CProfile::LOAD_OK);
    EXPECT_EQ(profile.CustomerName(), "TWO");
    EXPECT_EQ(Name(profile.ImageSlot(SLOT_LOGIN_LOGO)), "");
    EXPECT_EQ(profile.ImageSlot(SLOT_WALLPAPER).size, 0u);
    // Slots, sections, stored images, entries and product types now all come from the second file.
    // The first file's login logo and wallpaper leave no trace.
    EXPECT_EQ(Plain(profile, profile.ImageSlot(SLOT_TITLE_LOGO)), "C");
    // The images a run sends are the new file's, none of the old one's.
    EXPECT_EQ(PlainImage(profile, SLOT_TITLE_LOGO), "C");
    EXPECT_EQ(PlainImage(profile, SLOT_LOGIN_LOGO), "");
    EXPECT_EQ(PlainImage(profile, SLOT_WALLPAPER), "");
    EXPECT_EQ(profile.ImageEntries().size(), 1u);
    ASSERT_EQ(profile.ProductTypes().size(), 1u);
    EXPECT_EQ(Name(profile.ProductTypes().at(0)), "T3");
}

TEST(ProfileLoad, TruncatedAnywhereIsRejectedExceptAtEntryBoundaries)
{
    ProfileFileBuilder builder;
    builder.Entry("C", CUSTOMER_TEXT).U32(1).Entry("icon.png", "IMG");
    // These are the lengths that end right after the image entry and after each product type.
    // Product types run to the end of the file, so a cut there still loads, with fewer types.
    std::set<std::size_t> whole = {8 + builder.BodySize()};
    builder.Entry("T1", TYPE_TEXT);
    whole.insert(8 + builder.BodySize());
    builder.Entry("T2", TYPE_TEXT);
    whole.insert(8 + builder.BodySize());
    std::vector<unsigned char> file = builder.File();

    // Every prefix from zero bytes to the full file is tried, so cuts inside the magic, names,
    // sizes and enciphered sections are all covered.
    for (std::size_t length = 0; length <= file.size(); ++length) {
        CProfile profile;
        int result = profile.LoadProfileBytes(file.data(), length);
        EXPECT_EQ(result,
                  whole.count(length) ? int{CProfile::LOAD_OK} : int{PROFILE_MSG_BAD_FORMAT})
            << "length " << length;
    }
}

TEST_F(PreviousProfile, DamagedFilesAreRejectedAndLeaveItLoaded)
{
    const std::string customer = TestEncipher(CUSTOMER_TEXT);
    // Enciphered without padding, this 32-byte text ends in three bytes of 7. A pad of 7 needs
    // seven of them, so deciphering with padding fails.
    const std::string badPadding =
        TestEncipher(std::string("[IPCamera-Config-File]\r\nA=1\r\n") + std::string(3, '\x07'),
                     false); // 32 bytes, last byte 7, three sevens
    struct Case
    {
        const char* what;
        std::vector<unsigned char> file;
    };
    auto body = [](ProfileFileBuilder builder) { return builder.File(); };
    // The cases cover the magic, 64-byte names, counts and sizes that reach past the end, and a
    // size read as negative. They also cover leftover bytes too short for a name length, and
    // sections in each position that do not decipher.
    const std::vector<Case> cases = {
        {"empty file", {}},
        {"shorter than the magic", {'K', 'R', 'V', '_'}},
        {"wrong magic", {'K', 'R', 'V', '_', 'H', 'E', 'A', 'd', 0, 0, 0, 0}},
        {"magic only", {'K', 'R', 'V', '_', 'H', 'E', 'A', 'D'}},
        {"customer name of 64 bytes",
         body(ProfileFileBuilder().Entry(std::string(64, 'n'), CUSTOMER_TEXT).U32(0))},
        {"customer size past the end",
         body(ProfileFileBuilder().Name("C").U32(0xFFFFFFF0u).Raw(customer).U32(0))},
        {"image count past the end",
         body(ProfileFileBuilder().Entry("C", CUSTOMER_TEXT).U32(0x7FFFFFFF))},
        {"image size past the end", body(ProfileFileBuilder()
                                             .Entry("C", CUSTOMER_TEXT)
                                             .U32(1)
                                             .Name("icon.png")
                                             .U32(1000)
                                             .Raw("12345678"))},
        {"image name of 64 bytes", body(ProfileFileBuilder()
                                            .Entry("C", CUSTOMER_TEXT)
                                            .U32(1)
                                            .Entry(std::string(60, 'x') + "icon", "IMG"))},
        {"negative product-type size", body(ProfileFileBuilder()
                                                .Entry("C", CUSTOMER_TEXT)
                                                .U32(0)
                                                .Name("T")
                                                .U32(static_cast<uint32_t>(-16)))},
        {"product-type size past the end", body(ProfileFileBuilder()
                                                    .Entry("C", CUSTOMER_TEXT)
                                                    .U32(0)
                                                    .Name("T")
                                                    .U32(64)
                                                    .Raw(TestEncipher(TYPE_TEXT).substr(0, 16)))},
        {"trailing bytes shorter than a name length",
         body(ProfileFileBuilder().Entry("C", CUSTOMER_TEXT).U32(0).Raw("\x01\x00"))},
        {"customer section not a multiple of 8",
         body(ProfileFileBuilder()
                  .Name("C")
                  .U32(static_cast<uint32_t>(customer.size() - 3))
                  .Raw(customer.substr(0, customer.size() - 3))
                  .U32(0))},
        {"customer section with bad padding",
         body(ProfileFileBuilder().Name("C").U32(32).Raw(badPadding).U32(0))},
        {"product type with bad padding", body(ProfileFileBuilder()
                                                   .Entry("C", CUSTOMER_TEXT)
                                                   .U32(0)
                                                   .Name("T")
                                                   .U32(32)
                                                   .Raw(badPadding))},
        {"image with bad padding", body(ProfileFileBuilder()
                                            .Entry("C", CUSTOMER_TEXT)
                                            .U32(1)
                                            .Name("icon.png")
                                            .U32(32)
                                            .Raw(badPadding))},
    };
    for (const auto& c : cases) {
        // The same m_profile takes every case in turn, so each refusal must leave the first
        // profile exactly as it was.
        EXPECT_EQ(Load(m_profile, c.file), PROFILE_MSG_BAD_FORMAT) << c.what;
        ExpectFirstProfileIntact();
    }
}

TEST_F(PreviousProfile, FileThatCannotBeOpenedChangesNothing)
{
    TempDir dir;
    // A missing path and a directory both report LOAD_NOT_OPENED.
    EXPECT_EQ(m_profile.LoadProfileFile((dir.Path() / "missing.fac").string()),
              CProfile::LOAD_NOT_OPENED);
    EXPECT_EQ(m_profile.LoadProfileFile(dir.Path().string()), CProfile::LOAD_NOT_OPENED);
    ExpectFirstProfileIntact();
}

TEST(ProfileLoad, ReadOnlyFileLoads)
{
    TempDir dir;
    auto path = dir.Path() / "read-only.fac";
    WriteFile(path, MakeProfile("RO", CUSTOMER_TEXT, {}, {{"T", TYPE_TEXT}}));
    // Mode 0444 shows that loading needs only read access to the file.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    CProfile profile;
    EXPECT_EQ(profile.LoadProfileFile(path.string()), CProfile::LOAD_OK);
    EXPECT_EQ(profile.CustomerName(), "RO");
}

TEST(ProfileLoad, NamesShowAsUtf8OrGbk)
{
    // Valid UTF-8 is kept as it is, and anything else is converted from GBK. An incomplete GBK
    // pair ends in a replacement sequence. A surrogate encoding or an overlong form counts as
    // invalid UTF-8, so those bytes are read as GBK.
    EXPECT_EQ(ProfileDisplayText("IPC-2124"), "IPC-2124");
    EXPECT_EQ(ProfileDisplayText("\xE5\xAE\xA2\xE6\x88\xB7"), "客户"); // UTF-8 as it is
    EXPECT_EQ(ProfileDisplayText("\xBF\xCD\xBB\xA7"), "客户");         // GBK
    EXPECT_EQ(ProfileDisplayText("A\xBF"), "A\xEF\xBF\xBD");           // cut-off GBK
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));                         // a surrogate
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));                             // overlong
    EXPECT_EQ(ProfileDisplayText("\xED\xA0\x80"), "頎€");              // so read as GBK
}

TEST_F(PreviousProfile, SuccessfulLoadDropsTheItemsOfTheLastParse)
{
    ASSERT_TRUE(m_profile.ParseProfileConfig(0));
    ASSERT_EQ(m_profile.ItemList().size(), 2u);
    // Only the last magic byte differs. The refusal keeps both the loaded file and the items of
    // the last parse.
    const std::vector<unsigned char> notAProfile = {'K', 'R', 'V', '_', 'H', 'E', 'A', 'X'};
    EXPECT_EQ(Load(m_profile, notAProfile), PROFILE_MSG_BAD_FORMAT);
    EXPECT_EQ(m_profile.ItemList().size(), 2u) << "a rejected load keeps the last parse";

    ASSERT_EQ(Load(m_profile, MakeProfile("SECOND", CUSTOMER_TEXT, {}, {{"IPC-B", TYPE_TEXT}})),
              CProfile::LOAD_OK);
    // A successful load clears both item lists even though ParseProfileConfig has not run on the
    // new file.
    EXPECT_TRUE(m_profile.ItemList().empty());
    EXPECT_TRUE(m_profile.V4UnitList().empty());
}

TEST(ProfileLoad, DigestNamesTheFileAsStored)
{
    // Larger than one piece of the digest and of odd length, so that the
    // scrambling of every byte after the first piece counts.
    std::string image(70001, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) {
        // i * 7 cut to a byte varies along the whole image, so every scrambled byte enters the
        // digest with its own value.
        image[i] = static_cast<char>(i * 7);
    }
    const auto file =
        MakeProfile("ACME", CUSTOMER_TEXT, {{"wallpaper.jpg", image}}, {{"IPC-A", TYPE_TEXT}});
    CProfile profile;
    ASSERT_EQ(Load(profile, file), CProfile::LOAD_OK);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The digest covers the file exactly as stored, magic and scrambled body included, and
    // FileSha256 must give it as lower-case hex.
    ASSERT_EQ(EVP_Digest(file.data(), file.size(), digest, &size, EVP_sha256(), nullptr), 1);
    std::string expected;
    for (unsigned int i = 0; i < size; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        expected += hex;
    }
    EXPECT_EQ(profile.FileSha256(), expected);
}

TEST_F(PreviousProfile, TextsHoldingControlBytesAreDamage)
{
    // Damage to an enciphered section garbles whole blocks of its text; what
    // a configuration text never holds shows it.
    const std::string good = CUSTOMER_TEXT;
    struct Case
    {
        const char* what;
        std::string customerText;
        std::vector<TEST_TYPE> types;
        bool damaged;
    };
    // Tab, CR, LF and bytes of 0x80 and above are accepted, and zero bytes only at the end of a
    // text. Bytes such as escape, delete, bell, 0x01 and 0x1F, or a zero inside the text, refuse
    // the load with a LoadError that names a control byte.
    const Case cases[] = {
        {"escape in the customer text",
         ConfigText({"Language=English\x1b[2J"}),
         {{"T", TYPE_TEXT}},
         true},
        {"delete in the customer text", ConfigText({"A=\x7f"}), {{"T", TYPE_TEXT}}, true},
        {"a zero byte inside the customer text",
         ConfigText({"A=1"}) + '\0' + "B=2\r\n",
         {{"T", TYPE_TEXT}},
         true},
        {"bell in a product-type text", good, {{"T", ConfigText({"Model=\x07IPC"})}}, true},
        {"control byte in a later product type",
         good,
         {{"T1", TYPE_TEXT}, {"T2", ConfigText({"A=\x01\x02"})}},
         true},
        {"control byte before the marker", "\x1f" + good, {{"T", TYPE_TEXT}}, true},
        {"tab, CR and LF", ConfigText({"A=1\t2", "B=\r3\n"}), {{"T", TYPE_TEXT}}, false},
        {"8-bit bytes (GBK, UTF-8, anything)",
         ConfigText({"Name=\xC9\xE3\xCF\xF1", "City=\xE5\xAE\xA2", "X=\x80\xFF"}),
         {{"T", ConfigText({"Model=\x9b\x85"})}},
         false},
        {"zero bytes ending the text", good + std::string(3, '\0'), {{"T", TYPE_TEXT}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = MakeProfile("SECOND", c.customerText, {}, c.types);
        if (c.damaged) {
            EXPECT_EQ(Load(m_profile, file), PROFILE_MSG_BAD_FORMAT);
            EXPECT_NE(m_profile.LoadError().find("control byte"), std::string::npos)
                << m_profile.LoadError();
            ExpectFirstProfileIntact();
        } else {
            // Accepted texts are loaded into a fresh profile and must leave no error text and
            // still parse.
            CProfile profile;
            EXPECT_EQ(Load(profile, file), CProfile::LOAD_OK);
            EXPECT_EQ(profile.LoadError(), "");
            EXPECT_TRUE(profile.ParseProfileConfig(0));
        }
    }
}

TEST(ProfileLoad, RefusedLoadSaysWhy)
{
    CProfile profile;
    const auto cut = ProfileFileBuilder().Name("C").U32(64).Raw("12345678").File();
    EXPECT_EQ(profile.LoadProfileBytes(cut.data(), cut.size()), PROFILE_MSG_BAD_FORMAT);
    // Offset 8 is the first byte after the magic, where the customer entry starts. Its size of 64
    // reaches past the 8 bytes that follow.
    EXPECT_EQ(profile.LoadError(), "entry at offset 8 runs past the end of the file");
    const std::vector<unsigned char> wrong = {'K', 'R', 'V', '_', 'H', 'E', 'A', 'd'};
    EXPECT_EQ(profile.LoadProfileBytes(wrong.data(), wrong.size()), PROFILE_MSG_BAD_FORMAT);
    // The magic check's reason names the expected magic.
    EXPECT_NE(profile.LoadError().find("KRV_HEAD"), std::string::npos) << profile.LoadError();
    TempDir dir;
    EXPECT_EQ(profile.LoadProfileFile((dir.Path() / "missing.fac").string()),
              CProfile::LOAD_NOT_OPENED);
    EXPECT_NE(profile.LoadError(), "");
    const auto good = MakeProfile("C", CUSTOMER_TEXT, {}, {{"T", TYPE_TEXT}});
    EXPECT_EQ(profile.LoadProfileBytes(good.data(), good.size()), CProfile::LOAD_OK);
    // A successful load clears the reason kept from the refused loads before it.
    EXPECT_EQ(profile.LoadError(), "");
}
