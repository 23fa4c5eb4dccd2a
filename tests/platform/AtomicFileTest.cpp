// Files written for a user: what a planted link, a second writer or a failed
// step can do to the target and to the folder around it.
#include "AtomicFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool Write(const fs::path& path, const std::string& text, std::string* error = nullptr)
{
    std::string ignored;
    return WriteFileAtomically(path.string(), text.data(), text.size(), error ? *error : ignored);
}

void Put(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(AtomicFile, PlantedLinksAreNeverWrittenThrough)
{
    // Links where a writer might put its temporary or its target: none of
    // them may lead the new bytes into the file they point at.
    struct Case
    {
        const char* what;
        const char* link; // name of the planted link, beside the target "out.fac"
    };
    const Case cases[] = {
        {"the old fixed temporary name", "out.fac.part"},
        {"the target itself", "out.fac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path victim = dir.Path() / "victim";
        Put(victim, "precious");
        fs::create_symlink(victim, dir.Path() / c.link);

        ASSERT_TRUE(Write(dir.Path() / "out.fac", "new profile"));
        EXPECT_EQ(ReadText(victim), "precious");
        EXPECT_FALSE(fs::is_symlink(dir.Path() / "out.fac"));
        EXPECT_EQ(ReadText(dir.Path() / "out.fac"), "new profile");
        std::set<std::string> expected = {"victim", "out.fac", c.link};
        EXPECT_EQ(Names(dir.Path()), expected) << "a temporary was left behind";
    }
}

TEST(AtomicFile, ReplacesTheTargetAndKeepsItsNarrowerMode)
{
    TempDir dir;
    const fs::path target = dir.Path() / "report.csv";
    ASSERT_TRUE(Write(target, "first"));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(Write(target, "second, longer"));
    EXPECT_EQ(ReadText(target), "second, longer");
    struct stat info
    {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"report.csv"});
}

TEST(AtomicFile, FailureLeavesTheTargetAsItWasAndNoTemporary)
{
    TempDir dir;
    // A folder in the target's place cannot be replaced by a file.
    const fs::path folder = dir.Path() / "taken";
    fs::create_directory(folder);
    Put(folder / "inside", "kept");
    struct Case
    {
        const char* what;
        fs::path path;
    };
    const Case cases[] = {
        {"a folder is in the way", folder},
        {"the folder does not exist", dir.Path() / "missing" / "out.csv"},
        {"no file name", dir.Path().string() + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(Write(c.path, "new", &error));
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"taken"});
        EXPECT_EQ(ReadText(folder / "inside"), "kept");
        EXPECT_EQ(Names(folder), std::set<std::string>{"inside"});
    }
}

TEST(AtomicFile, WritersOfTheSameTargetDoNotShareATemporary)
{
    TempDir dir;
    const fs::path target = dir.Path() / "out.json";
    constexpr int WRITERS = 4;
    constexpr int ROUNDS = 50;
    std::vector<std::string> texts;
    for (int w = 0; w < WRITERS; ++w) {
        // Large enough that two writers of one temporary would mix their bytes.
        texts.push_back(std::string(64 * 1024 + w, static_cast<char>('a' + w)));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < ROUNDS; ++round) {
                if (!Write(target, texts[static_cast<std::size_t>(w)])) {
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const std::string result = ReadText(target);
    EXPECT_NE(std::find(texts.begin(), texts.end(), result), texts.end())
        << "the target holds a mix of writers (" << result.size() << " bytes)";
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"out.json"});
}

} // namespace
