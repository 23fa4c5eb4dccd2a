/*
 * Replays every file of the profile fuzz corpus along the fuzz target's path. Each file goes
 * through LoadProfileBytes, then ParseProfileConfig for each product type, then GetSendData in
 * both layouts. Files listed in the map must give their listed result. The count of matches proves
 * that each listed file is really in the directory. Unlisted files only have to run to the end
 * without crashing. Payloads built from loaded profiles must succeed and be at least as long as an
 * empty profile's payload.
 */
#include "BuiltPaths.h"
#include "CProfile.h"
#include "ProfileMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads the file as raw bytes. A stream that fails to open yields an empty vector, which then
// loads as a refused file.
std::vector<unsigned char> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

} // namespace

// The fuzz target's regression inputs, through the same path: load, parse
// every product type, build both payloads.
TEST(FuzzCorpus, ProfileInputsLoadOrAreRejectedCleanly)
{
    const std::filesystem::path corpus = SourceDir() / "fuzz" / "corpus" / "profile";
    // Inputs that name their expected outcome; the others (fuzzer finds) only must not crash.
    const std::map<std::string, int> expected = {
        {"valid-three-images", CProfile::LOAD_OK},
        {"valid-no-images", CProfile::LOAD_OK},
        {"unrouted-image", CProfile::LOAD_OK},
        {"truncated-mid-entry", PROFILE_MSG_BAD_FORMAT},
        {"huge-image-count", PROFILE_MSG_BAD_FORMAT},
        {"negative-type-size", PROFILE_MSG_BAD_FORMAT},
        {"customer-size-past-end", PROFILE_MSG_BAD_FORMAT},
        {"customer-bad-padding", PROFILE_MSG_BAD_FORMAT},
        {"name-length-64", PROFILE_MSG_BAD_FORMAT},
        {"wrong-magic", PROFILE_MSG_BAD_FORMAT},
    };
    std::size_t seen = 0;
    // Directory order is unspecified, so each file is loaded into its own fresh CProfile and no
    // case depends on another.
    for (const auto& file : std::filesystem::directory_iterator(corpus)) {
        std::vector<unsigned char> bytes = ReadAll(file.path());
        std::string name = file.path().filename().string();
        CProfile profile;
        int result = profile.LoadProfileBytes(bytes.data(), bytes.size());
        if (auto found = expected.find(name); found != expected.end()) {
            EXPECT_EQ(result, found->second) << name;
            ++seen;
        }
        if (result != CProfile::LOAD_OK) {
            continue;
        }
        for (const auto& entry : profile.ProductTypes()) {
            profile.ParseProfileConfig(entry.first);
            for (bool isV4 : {true, false}) {
                std::unique_ptr<unsigned char[]> payload;
                int32_t length = 0;
                ASSERT_EQ(profile.GetSendData(isV4, payload, length), 1) << name;
                // 48 and 4 are the sizes of the v4 and v3 payloads of a profile with no items and
                // no images, the smallest either layout can produce.
                ASSERT_GE(length, isV4 ? 48 : 4) << name;
            }
        }
    }
    // Fails if a listed input is renamed or removed, because only files actually found in the
    // directory are counted.
    EXPECT_EQ(seen, expected.size());
}
