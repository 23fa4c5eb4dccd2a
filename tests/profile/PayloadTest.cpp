/*
 * Pins down the exact bytes GetSendData produces in the v4 and v3 payload layouts by writing the
 * expected bytes field by field and comparing whole strings. Each test loads a profile built with
 * MakeProfile or ProfileFileBuilder, parses product type 0, then builds one or both layouts.
 * Payload also checks that a v4 payload begins with its own total length, while a v3 payload
 * begins with its item count. The last test captures the log records of two payload builds to fix
 * their messages, level and order.
 */
#include "CProfile.h"
#include "CSpdLogger.h"
#include "LogCapture.h"
#include "ProfileFileBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Expected payload bytes, written out from the layout rules.
class Bytes
{
public:
    // Appends the value least significant byte first, the order of every length and count field in
    // both payloads.
    Bytes& U32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i) {
            m_bytes += static_cast<char>(value >> (8 * i));
        }
        return *this;
    }
    Bytes& Str(const std::string& text)
    {
        m_bytes += text;
        return *this;
    }
    // text zero-padded to a field of size bytes
    Bytes& Field(const std::string& text, std::size_t size)
    {
        // Requires text.size() <= size; the padding length is an unsigned subtraction.
        m_bytes += text + std::string(size - text.size(), '\0');
        return *this;
    }
    Bytes& Zeros(std::size_t count) { return Str(std::string(count, '\0')); }
    const std::string& Get() const { return m_bytes; }

private:
    std::string m_bytes;
};

std::string Payload(const CProfile& profile, bool isV4)
{
    std::unique_ptr<unsigned char[]> payload;
    int32_t length = -1;
    EXPECT_EQ(profile.GetSendData(isV4, payload, length), 1);
    EXPECT_TRUE(payload != nullptr);
    std::string bytes(reinterpret_cast<const char*>(payload.get()),
                      static_cast<std::size_t>(length));
    // Only v4 carries the total length in its first four bytes. v3 starts with the item count
    // instead, as the expected v3 bytes in the tests show.
    if (isV4) {
        Bytes total;
        total.U32(static_cast<uint32_t>(length));
        EXPECT_EQ(bytes.substr(0, 4), total.Get()) << "first field differs from the length";
    }
    return bytes;
}

void LoadAndParse(CProfile& profile, const std::vector<unsigned char>& file)
{
    ASSERT_EQ(profile.LoadProfileBytes(file.data(), file.size()), CProfile::LOAD_OK);
    ASSERT_TRUE(profile.ParseProfileConfig(0));
}

const std::string MARKER_LINE = "[IPCamera-Config-File]\r\n";

} // namespace

TEST(Payload, EmptyListsWithoutImages)
{
    CProfile profile;
    LoadAndParse(profile, MakeProfile("C", ConfigText({}), {}, {{"T", ConfigText({})}}));

    // An empty v4 payload is 48 bytes: 4 for the total, the 16-byte field name, the 4-byte text
    // length 24, and the 24-byte marker line. The v3 payload is just a zero item count.
    const std::string v4 = std::string("\x30\0\0\0", 4) +
                           std::string("facConfig\0\0\0\0\0\0\0", 16) +
                           std::string("\x18\0\0\0", 4) + "[IPCamera-Config-File]\r\n";
    ASSERT_EQ(v4.size(), 48u);
    EXPECT_EQ(Payload(profile, true), v4);
    EXPECT_EQ(Payload(profile, false), std::string(4, '\0'));
}

TEST(Payload, BothLayoutsWithItemsAndImages)
{
    const std::string longValue(44, 'x'); // "Long=" + 44 bytes: the 49-byte line does not fit
    ProfileFileBuilder builder;
    // U32(5) is the image count and covers the five image entries that follow, the empty start
    // slot included. The product type comes after the images.
    builder.Entry("C", ConfigText({"Lang=en", "Long=" + longValue})).U32(5);
    builder.Entry("icon.png", "LOGIN");
    builder.Entry("title_icon.png", ""); // deciphers to nothing
    builder.Entry("TabletLogo.jpg", "TAB");
    builder.Entry("wallpaper.png", ""); // deciphers to nothing
    builder.Name("start.jpg").U32(0);   // an empty slot
    builder.Entry("T", ConfigText({"Model=X", "Lang=de"}));
    CProfile profile;
    LoadAndParse(profile, builder.File());

    // The text holds the marker, the customer's Lang line, a bare line break where the 49-byte
    // Long line does not fit, and the type's Model line. The type's Lang=de does not appear: the
    // customer's value is the one sent. That is 24 + 9 + 2 + 9 = 44 bytes.
    const std::string text = MARKER_LINE + "Lang=en\r\n" + "\r\n" + "Model=X\r\n";
    Bytes v4;
    // The total is 24 header bytes plus 44 text bytes, plus each image's data with its 20-byte
    // name-and-length header. The image data are 5 for LOGIN, 0 for the empty title logo, 4 for
    // TAB with a zero, and 1 for the empty wallpaper's single zero, which sums to 158.
    v4.U32(24 + 44 + (5 + 20) + (0 + 20) + (4 + 20) + (1 + 20)).Field("facConfig", 16).U32(44);
    v4.Str(text);
    v4.Field("loginLogo", 16).U32(5).Str("LOGIN");
    // The tablet logo and the wallpaper are sent with a trailing zero, while the login logo is
    // not.
    v4.Field("TabletLogo", 16).U32(4).Str(std::string("TAB\0", 4));
    v4.Field("wallpaper", 16).U32(1).Zeros(1);
    v4.Zeros(20); // reserved by the empty title logo
    EXPECT_EQ(Payload(profile, true), v4.Get());

    Bytes v3;
    v3.U32(3);
    // v3 items are 32-byte name and value fields, and Long's value goes out as zeros. Only the
    // login logo is sent, under its file name in a 16-byte field. The tablet logo and wallpaper
    // are not part of v3.
    v3.Field("Lang", 32).Field("en", 32);
    v3.Field("Long", 32).Zeros(32);
    v3.Field("Model", 32).Field("X", 32);
    v3.Field("icon.png", 16).U32(5).Str("LOGIN");
    v3.Zeros(20); // reserved by the empty title logo
    EXPECT_EQ(Payload(profile, false), v3.Get());
}

TEST(Payload, V3TakesFileNamesCutTo16BytesAndReservesEmptyLogos)
{
    CProfile profile;
    LoadAndParse(profile, MakeProfile("C", ConfigText({}), {{"title_icon_long_name.png", "T"}},
                                      {{"T", ConfigText({})}}));
    Bytes v3;
    // The 16-byte name field cuts title_icon_long_name.png to its first 16 bytes with no
    // terminator. This time the title logo is present, and the 20 reserved zeros stand for the
    // missing login logo.
    v3.U32(0).Str("title_icon_long_").U32(1).Str("T").Zeros(20);
    EXPECT_EQ(Payload(profile, false), v3.Get());

    Bytes v4;
    // The image part is 21 bytes: a 20-byte header and one data byte for the title logo, which
    // gets no trailing zero.
    v4.U32(48 + 21).Field("facConfig", 16).U32(24).Str(MARKER_LINE);
    v4.Field("titleLogo", 16).U32(1).Str("T");
    EXPECT_EQ(Payload(profile, true), v4.Get());
}

TEST(Payload, V3WithOnlyAWallpaperCarriesTwoReservedLogos)
{
    CProfile profile;
    LoadAndParse(profile, MakeProfile("C", ConfigText({"A=1"}), {{"wallpaper.jpg", "W"}},
                                      {{"T", ConfigText({})}}));
    Bytes v3;
    // The wallpaper is not part of v3 and neither logo is present, so two 20-byte reserves follow
    // the single item.
    v3.U32(1).Field("A", 32).Field("1", 32).Zeros(40);
    EXPECT_EQ(Payload(profile, false), v3.Get());
}

TEST(Payload, ProfileWithoutImagesSendsNone)
{
    CProfile profile;
    LoadAndParse(profile, MakeProfile("C", ConfigText({"A=1"}), {}, {{"T", ConfigText({})}}));
    Bytes v3;
    // With no image in the file, v3 reserves nothing and v4 has no image headers. 29 is the
    // 24-byte marker plus the 5 bytes of A=1\r\n.
    v3.U32(1).Field("A", 32).Field("1", 32);
    EXPECT_EQ(Payload(profile, false), v3.Get());
    Bytes v4;
    v4.U32(24 + 29).Field("facConfig", 16).U32(29).Str(MARKER_LINE + "A=1\r\n");
    EXPECT_EQ(Payload(profile, true), v4.Get());
}

TEST(Payload, ThousandByteImages)
{
    std::string image(1000, '\x5A');
    CProfile profile;
    LoadAndParse(profile,
                 MakeProfile("C", ConfigText({}), {{"icon.png", image}, {"TabletLogo.png", image}},
                             {{"T", ConfigText({})}}));
    Bytes v4;
    // 1020 is the login logo's 1000 bytes plus its header. 1021 adds the tablet logo's trailing
    // zero.
    v4.U32(48 + 1020 + 1021).Field("facConfig", 16).U32(24).Str(MARKER_LINE);
    v4.Field("loginLogo", 16).U32(1000).Str(image);
    v4.Field("TabletLogo", 16).U32(1001).Str(image).Zeros(1);
    EXPECT_EQ(Payload(profile, true), v4.Get());
}

TEST(Payload, LogsEachStepAtLevelOne)
{
    CSpdLogger* logger = GetProcessLogger();
    int saved = logger->GetLevel();
    logger->SetLevel(1);
    CProfile profile;
    LoadAndParse(profile,
                 MakeProfile("C", ConfigText({}), {{"start.png", "S"}, {"title_icon.png", "T"}},
                             {{"T", ConfigText({})}}));
    // Capture starts after loading, so only the payload builds are recorded. The logger level is
    // put back before the checks run.
    LogCapture capture;
    Payload(profile, true);
    Payload(profile, false);
    logger->SetLevel(saved);

    std::vector<std::string> messages;
    for (const auto& record : capture.Records()) {
        EXPECT_EQ(record.level, 1) << record.message;
        messages.push_back(record.message);
    }
    // v4 logs the marker line, then the title logo before the start image. v3 logs only the title
    // logo, since the start image is not part of that layout.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "start load config, v4 = 1", "load [IPCamera-Config-File]",
                            "load title logo", "load start image", "end load config",
                            "start load config, v4 = 0", "load title logo", "end load config"}));
}
