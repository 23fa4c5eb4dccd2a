/*
 * Tests CProfileWriter, which takes a customer code and text, named images and product type texts,
 * then builds profile bytes or writes them to a file. The built bytes must equal those MakeProfile
 * produces from the same inputs. They are also read back through CProfile to check the customer
 * name, the slot each image name is routed to, the product type order and the parsed items. Other
 * cases check which name lengths and image names Build refuses. A successful WriteFile must leave
 * no ".part" file, and a failed one must create no file at the target.
 */
#include "CProfile.h"
#include "CProfileWriter.h"
#include "ProfileFileBuilder.h"
#include "ProfileText.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// The inputs of one profile, held in the form MakeProfile takes, so the writer and the hand-built
// format get the same data.
struct PACKED
{
    std::string customer;
    std::string customerText;
    std::vector<TEST_IMAGE> images;
    std::vector<TEST_TYPE> types;
};

// Images and product types are added in the order they are listed in PACKED.
CProfileWriter WriterFor(const PACKED& packed)
{
    CProfileWriter writer;
    writer.SetCustomer(packed.customer, packed.customerText);
    for (const auto& image : packed.images) {
        writer.AddImage(image.name, image.data);
    }
    for (const auto& type : packed.types) {
        writer.AddProductType(type.name, type.text);
    }
    return writer;
}

// Five images, one per slot, including a 10-byte body with zero bytes, a 3000-byte body and an
// empty one. Two product types follow, listed out of name order. The customer code holds 8-bit
// bytes that must pass through unchanged.
const PACKED PACKED_SAMPLE = {
    "\xBF\xCD\xBB\xA7-01", // a GBK customer code passes as bytes
    ConfigText({"Lang=en", "Ntp=pool"}),
    {{"title_icon.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
     {"icon.jpg", "LOGIN"},
     {"TabletLogo.png", "TABLET"},
     {"start.jpg", std::string(3000, 's')},
     {"wallpaper.jpg", ""}},
    {{"IPC-B", ConfigText({"Model=B", "Lang=de"})}, {"IPC-A", ConfigText({"Model=A"})}},
};

} // namespace

TEST(ProfileWriter, WritesTheSameBytesAsTheFormatByHand)
{
    std::vector<unsigned char> written;
    std::string error;
    // Build reports failure through its result and puts the reason in error.
    ASSERT_TRUE(WriterFor(PACKED_SAMPLE).Build(written, error)) << error;
    EXPECT_EQ(written, MakeProfile(PACKED_SAMPLE.customer, PACKED_SAMPLE.customerText,
                                   PACKED_SAMPLE.images, PACKED_SAMPLE.types));
}

TEST(ProfileWriter, RoundTripKeepsCustomerSlotsTypesAndItems)
{
    std::vector<unsigned char> file;
    std::string error;
    ASSERT_TRUE(WriterFor(PACKED_SAMPLE).Build(file, error)) << error;
    CProfile profile;
    ASSERT_EQ(profile.LoadProfileBytes(file.data(), file.size()), CProfile::LOAD_OK);

    EXPECT_EQ(profile.CustomerName(), PACKED_SAMPLE.customer);
    // The expected slot for each sample image, in the order the images were added; each image's
    // name decides its slot.
    const PROFILE_IMAGE_SLOT slots[] = {SLOT_TITLE_LOGO, SLOT_LOGIN_LOGO, SLOT_TABLET_LOGO,
                                        SLOT_START_IMAGE, SLOT_WALLPAPER};
    ASSERT_EQ(profile.ImageEntries().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& section = profile.ImageSlot(slots[i]);
        EXPECT_EQ(FieldText(section.name, 64), PACKED_SAMPLE.images[i].name);
        // Each image's stored bytes, as Plain reads them, must equal what was added, the empty
        // image included.
        EXPECT_EQ(Plain(profile, section), PACKED_SAMPLE.images[i].data)
            << PACKED_SAMPLE.images[i].name;
        EXPECT_EQ(profile.ImageEntries()[i].slot, slots[i]);
    }
    ASSERT_EQ(profile.ProductTypes().size(), 2u);
    EXPECT_EQ(FieldText(profile.ProductTypes().at(0).name, 64), "IPC-B");
    // The file marks type index 1 as the default, while ordinal 0 below still selects the first
    // type added, IPC-B.
    EXPECT_EQ(profile.DefaultProductType(), 1);

    ASSERT_TRUE(profile.ParseProfileConfig(0));
    std::vector<std::string> lines;
    for (const auto& unit : profile.V4UnitList()) {
        lines.push_back(FieldText(unit.line, 48));
    }
    // Customer lines come first. The type's Lang=de is dropped because the customer already sets
    // Lang, leaving only Model=B from the type.
    EXPECT_EQ(lines, (std::vector<std::string>{"Lang=en", "Ntp=pool", "Model=B"}));
}

// Every name field holds at most 63 bytes, and an image name must route to a slot. Each refusal
// comes with a non-empty error, and success leaves error empty.
TEST(ProfileWriter, RefusesWhatTheFormatCannotHold)
{
    struct Case
    {
        const char* what;
        PACKED packed;
        bool ok;
    };
    const std::string text = ConfigText({});
    const std::vector<Case> cases = {
        {"63-byte names",
         {std::string(63, 'c'),
          text,
          {{std::string(59, 'i') + "icon", "I"}},
          {{std::string(63, 't'), text}}},
         true},
        {"64-byte customer code", {std::string(64, 'c'), text, {}, {}}, false},
        {"64-byte image name", {"C", text, {{std::string(60, 'i') + "icon", "I"}}, {}}, false},
        {"64-byte product type", {"C", text, {}, {{std::string(64, 't'), text}}}, false},
        {"image name routing to no slot", {"C", text, {{"logo.png", "L"}}, {}}, false},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> file;
        std::string error;
        EXPECT_EQ(WriterFor(c.packed).Build(file, error), c.ok) << c.what;
        EXPECT_EQ(error.empty(), c.ok) << c.what << ": " << error;
    }
}

// WriteFile builds the bytes and writes them to path. No ".part" file may remain after a
// successful write, and a missing directory makes it fail with a message and no file at the
// target.
TEST(ProfileWriter, WritesFileThatLoadsAndLeavesNothingOnFailure)
{
    TempDir dir;
    std::string path = (dir.Path() / "out.fac").string();
    std::string error;
    ASSERT_TRUE(WriterFor(PACKED_SAMPLE).WriteFile(path, error)) << error;
    CProfile profile;
    EXPECT_EQ(profile.LoadProfileFile(path), CProfile::LOAD_OK);
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    std::string missing = (dir.Path() / "no-such-dir" / "out.fac").string();
    EXPECT_FALSE(WriterFor(PACKED_SAMPLE).WriteFile(missing, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(missing));
}
