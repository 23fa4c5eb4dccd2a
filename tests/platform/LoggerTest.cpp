/*
 * Checks CSpdLogger. MORAVEL_LOG leaves out a statement whose level is below the logger's level
 * without evaluating its arguments. Records carry the message, level, base file name, function and
 * line, and QualifiedName cuts a signature down to its qualified name. Concurrent Write calls give
 * whole, distinct lines, and settings come from environment variables. Log folders and files are
 * created owner-only whatever the umask is. LogCapture gathers records from the process logger,
 * and TempDir gives a scratch folder.
 */
#include "CSpdLogger.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts its calls, so a test can tell whether a skipped statement's arguments were evaluated.
int Touch(int& counter)
{
    return ++counter;
}

std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST(Logger, StatementAboveThresholdIsNeverFormatted)
{
    CSpdLogger* logger = GetProcessLogger();
    int saved = logger->GetLevel();
    LogCapture capture;
    int evaluated = 0;

    // At level 3, statements of level 1 and 2 are dropped and level 3 is written.
    logger->SetLevel(3);
    MORAVEL_LOG(1, "progress %d", Touch(evaluated));
    MORAVEL_LOG(2, "failed step %d", Touch(evaluated));
    EXPECT_EQ(evaluated, 0) << "arguments of a skipped statement were evaluated";
    EXPECT_TRUE(capture.Records().empty());

    MORAVEL_LOG(3, "failed job %d", Touch(evaluated));
    EXPECT_EQ(evaluated, 1);

    logger->SetLevel(1);
    MORAVEL_LOG(1, "progress %d", Touch(evaluated));
    // The process logger is shared by every test in the binary, so its earlier level is put back.
    logger->SetLevel(saved);

    auto records = capture.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "failed job 1");
    EXPECT_EQ(records[0].level, 3);
    // Only the file's base name is kept, without any directory.
    EXPECT_EQ(records[0].source, "LoggerTest.cpp");
    // The function is recorded as class::method, with no return type, qualifiers or parameters.
    EXPECT_EQ(records[0].function, "Logger_StatementAboveThresholdIsNeverFormatted_Test::TestBody");
    EXPECT_GT(records[0].line, 0);
    // Touch ran once for the level-3 statement, so this later call returned 2.
    EXPECT_EQ(records[1].message, "progress 2");
}

TEST(Logger, QualifiedNameDropsReturnTypeAndParameters)
{
    struct Case
    {
        const char* signature;
        const char* name;
    };
    // The template case has parentheses inside angle brackets that must not be taken for the
    // parameter list. The vector case drops a return type that has spaces in it. Empty input gives
    // empty output.
    const Case cases[] = {
        {"int CNetDVSDevice::LogIn(const char*, const char*)", "CNetDVSDevice::LogIn"},
        {"static void CMoravelDlg::SetV3Content(void*)", "CMoravelDlg::SetV3Content"},
        {"CSWL_TCPLink::CSWL_TCPLink()", "CSWL_TCPLink::CSWL_TCPLink"},
        {"std::vector<int, std::allocator<int> > Make(int)", "Make"},
        {"void ns::A<int (*)(int)>::Run()", "ns::A<int (*)(int)>::Run"},
        {"CMoravelDlg::OnInitDialog", "CMoravelDlg::OnInitDialog"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CSpdLogger::QualifiedName(c.signature), c.name) << c.signature;
    }
}

TEST(Logger, ConcurrentWritersLoseAndInterleaveNoLine)
{
    TempDir dir;
    CSpdLogger::Settings settings;
    settings.filePath = (dir.Path() / "log.txt").string();
    settings.toStderr = false;
    constexpr int THREADS = 8;
    constexpr int LINES = 500;
    {
        CSpdLogger logger(settings);
        std::vector<std::thread> writers;
        for (int t = 0; t < THREADS; ++t) {
            writers.emplace_back([&logger, t] {
                for (int i = 0; i < LINES; ++i) {
                    // Arguments are source file, line, level 1, signature and format. Each thread
                    // writes 64 copies of its own letter, so a spliced line shows up.
                    logger.Write("Writer.cpp", 10, 1, "void Writer::Run()", "thread %d line %d %s",
                                 t, i, std::string(64, 'a' + t % 26).c_str());
                }
            });
        }
        for (auto& w : writers) {
            w.join();
        }
        logger.Flush();
    }

    auto lines = ReadLines(dir.Path() / "log.txt");
    // 8 threads × 500 writes must give exactly 4000 lines, none lost and none split.
    ASSERT_EQ(lines.size(), static_cast<size_t>(THREADS * LINES));
    // Level 1 shows as "info", and the signature appears as its qualified name Writer::Run.
    const std::regex shape(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] info Writer\.cpp:10 Writer::Run thread (\d+) line (\d+) ([a-z]{64})$)");
    std::set<std::pair<int, int>> seen;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int t = std::stoi(m[1]);
        // The tail must be the writing thread's own letter, so a line mixed from two writers fails
        // here.
        EXPECT_EQ(m[3].str(), std::string(64, 'a' + t % 26));
        seen.emplace(t, std::stoi(m[2]));
    }
    // Distinct (thread, line) pairs catch a line that was duplicated while another was lost, which
    // the line count alone would miss.
    EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * LINES));
}

TEST(Logger, LevelAndFileComeFromEnvironment)
{
    setenv("MORAVEL_LOG_LEVEL", "2", 1);
    // The folder does not exist. The test checks only that the value is copied into the settings,
    // because no logger opens it here.
    setenv("MORAVEL_LOG_FILE", "/nonexistent-dir/x.log", 1);
    auto settings = CSpdLogger::SettingsFromEnvironment();
    EXPECT_EQ(settings.threshold, 2);
    EXPECT_EQ(settings.filePath, "/nonexistent-dir/x.log");

    unsetenv("MORAVEL_LOG_LEVEL");
    unsetenv("MORAVEL_LOG_FILE");
    setenv("XDG_STATE_HOME", "/state", 1);
    settings = CSpdLogger::SettingsFromEnvironment();
    // With no level variable the threshold defaults to 1. The file goes under XDG_STATE_HOME in
    // moravel/moravel.log.
    EXPECT_EQ(settings.threshold, 1);
    EXPECT_EQ(settings.filePath, "/state/moravel/moravel.log");
    unsetenv("XDG_STATE_HOME");
}

TEST(Logger, FolderAndFilesAreTheOwnersAlone)
{
    TempDir dir;
    // A permissive umask must not widen what the logger creates.
    const mode_t savedMask = ::umask(0);
    // Neither state nor moravel exists yet, so the logger has to create both levels, and both are
    // checked for 0700.
    const std::filesystem::path folder = dir.Path() / "state" / "moravel";
    {
        CSpdLogger::Settings settings;
        settings.toStderr = false;
        settings.filePath = (folder / "moravel.log").string();
        // Forty lines of about 25 bytes each run past 512 bytes several times, so the log rotates.
        // maxFiles caps how many files are kept.
        settings.maxFileBytes = 512; // forces rotated files
        settings.maxFiles = 2;
        CSpdLogger logger(settings);
        for (int i = 0; i < 40; ++i) {
            logger.Write("LoggerTest.cpp", 1, 1, "Fill", "line %d of a rotating log", i);
        }
        logger.Flush();
    }
    ::umask(savedMask);
    auto mode = [](const std::filesystem::path& path) {
        struct stat info
        {};
        return ::stat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };
    EXPECT_EQ(mode(dir.Path() / "state"), 0700);
    EXPECT_EQ(mode(folder), 0700);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(mode(entry.path()), 0600) << entry.path().filename();
        ++files;
    }
    // At least the live file and one rotated file must have been checked for 0600.
    EXPECT_GE(files, 2) << "no rotated file was checked";

    // A file left readable by an earlier version is closed to others on open.
    const std::filesystem::path old = dir.Path() / "old.log";
    // The file exists before the logger opens it, and the chmod below widens it to 0644.
    std::ofstream(old) << "earlier line\n";
    ::chmod(old.c_str(), 0644);
    {
        CSpdLogger::Settings settings;
        settings.toStderr = false;
        settings.filePath = old.string();
        CSpdLogger logger(settings);
    }
    // Opening the file as the logger's target is enough to narrow it to 0600, even though nothing
    // was written.
    EXPECT_EQ(mode(old), 0600);
}
