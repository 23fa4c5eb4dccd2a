/*
 * Tests the crash-dump writer in three ways: how it names a dump file, which folder and base name
 * Install falls back to, and what a crashing child process leaves behind. The child is the crash
 * probe, started with the dump folder and a way to crash. The tests then list that folder and read
 * the dump's text. They expect exactly one file, named after the probe and its pid, holding the
 * signal and fixed section labels. The file must not contain the password, and group and others
 * must have no access to it.
 */
#include "BuiltPaths.h"
#include "CCrashDump.h"
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

TEST(CrashDump, FileNamePattern)
{
    char name[256];
    // The time fields are run together into 14 digits, each two-digit field zero-padded. The last
    // argument is zero-padded to three digits, so 42 becomes "042".
    CCrashDump::FormatFileName(name, sizeof(name), "Moravel", 4242, 2026, 3, 7, 9, 5, 1, 42);
    EXPECT_STREQ(name, "Moravel.4242.20260307090501.042.dmp");
}

TEST(CrashDump, DefaultsAreTheExecutablesFolderAndNameBeforeTheFirstDot)
{
    // Null arguments select the defaults. The folder is the executable's directory with a trailing
    // slash, and the base name is the file name cut at its first dot, so "a.b" gives "a".
    CCrashDump::Install(nullptr, nullptr);
    auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::string(CCrashDump::Folder()), exe.parent_path().string() + "/");
    std::string file = exe.filename().string();
    EXPECT_EQ(std::string(CCrashDump::BaseName()), file.substr(0, file.find('.')));

    // Explicit values are kept as given: the dot in the name stays, and no slash is added to the
    // folder.
    CCrashDump::Install("Custom.name", "/somewhere");
    EXPECT_STREQ(CCrashDump::BaseName(), "Custom.name");
    EXPECT_STREQ(CCrashDump::Folder(), "/somewhere");
    // Leave the process with its default handlers for the other tests.
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        std::signal(signal, SIG_DFL);
    }
}

TEST(CrashDump, CrashingProcessWritesExactlyOneDump)
{
    // A thread out of stack can run the handler only on a stack of its own.
    for (const char* how : {"segv", "abort", "overflow-link", "overflow-worker"}) {
        TempDir dir;
        ChildProcess probe;
        // The sanitizers must leave the signal to the program's own handler.
        ASSERT_TRUE(probe.Start({CrashProbePath(), dir.Path().string(), how},
                                {"ASAN_OPTIONS=handle_segv=0:handle_abort=0",
                                 "TSAN_OPTIONS=handle_segv=0:handle_abort=0"}));
        // A status above 128 is taken to mean the probe died of a signal rather than exiting
        // normally.
        int status = probe.Wait(std::chrono::seconds(30));
        EXPECT_GT(status, 128) << how << ": the probe did not die of its signal";

        std::vector<std::filesystem::path> dumps;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            dumps.push_back(entry.path());
        }
        // A second file here would mean the handler wrote twice, for example on a second signal.
        ASSERT_EQ(dumps.size(), 1u) << how;
        std::string name = dumps[0].filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(moravel_crash_probe\.)" +
                                                      std::to_string(probe.Pid()) +
                                                      R"(\.\d{14}\.\d{3}\.dmp)")))
            << name;

        std::ifstream in(dumps[0]);
        std::stringstream text;
        text << in.rdbuf();
        std::string dump = text.str();
        // Only "abort" raises SIGABRT; both stack overflows are expected to arrive as SIGSEGV.
        int expected = std::string(how) == "abort" ? SIGABRT : SIGSEGV;
        EXPECT_NE(dump.find("signal: " + std::to_string(expected) + "\n"), std::string::npos);
        for (const char* part :
             {"fault address: ", "thread: ", "registers:", "rip: ", "backtrace:", "memory map:"}) {
            EXPECT_NE(dump.find(part), std::string::npos) << how << " lacks " << part;
        }
    }
}

TEST(CrashDump, DumpHoldsNoPasswordFromMemoryArgumentsOrEnvironment)
{
    const std::string secret = "Pw-9f3kQz-crash";
    TempDir dir;
    ChildProcess probe;
    // The same password goes in both as a command-line argument and as an environment variable.
    ASSERT_TRUE(
        probe.Start({CrashProbePath(), dir.Path().string(), "segv", secret},
                    {"ASAN_OPTIONS=handle_segv=0:handle_abort=0",
                     "TSAN_OPTIONS=handle_segv=0:handle_abort=0", "MORAVEL_PASSWORD=" + secret}));
    EXPECT_GT(probe.Wait(std::chrono::seconds(30)), 128);
    int dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        // The dump is read in binary mode, so the search covers every byte.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find(secret), std::string::npos) << entry.path().filename();
        EXPECT_EQ(std::filesystem::status(entry.path()).permissions() &
                      (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
        ++dumps;
    }
    EXPECT_EQ(dumps, 1);
}
