#pragma once

#include "CLogger.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
} // namespace spdlog

// One formatted statement, as observers see it.
struct LOG_RECORD
{
    std::string source;
    int line = 0;
    int level = 0;
    std::string function;
    std::string message;
};

// The logger behind GetLogInstance(): spdlog with a rotating file and standard
// error, one line per statement: time (ms), thread id, level, source:line,
// function and message.
class CSpdLogger : public CLogger
{
public:
    struct Settings
    {
        int threshold = 1;
        std::string filePath; // empty: no file
        bool toStderr = true; // SetStderr changes it later
        std::size_t maxFileBytes = 8 * 1024 * 1024;
        std::size_t maxFiles = 3;
    };

    explicit CSpdLogger(const Settings& settings);
    ~CSpdLogger() override;

    int GetLevel() const override;
    void Write(const char* source, int line, int level, const char* function, const char* format,
               ...) override __attribute__((format(printf, 6, 7)));

    void SetLevel(int threshold);
    // Whether the lines also go to standard error (the file is unchanged).
    void SetStderr(bool toStderr);
    void Flush();

    // Observers see every written statement (tests capture lines with this).
    using Observer = std::function<void(const LOG_RECORD&)>;
    int AddObserver(Observer observer);
    void RemoveObserver(int id);

    // Settings from the environment: MORAVEL_LOG_LEVEL (default 1),
    // MORAVEL_LOG_FILE, else $XDG_STATE_HOME/moravel/moravel.log or
    // ~/.local/state/moravel/moravel.log.
    static Settings SettingsFromEnvironment();

    // "void CNetDVSDevice::LogIn(const char*)" -> "CNetDVSDevice::LogIn".
    static std::string QualifiedName(const char* function);

private:
    std::atomic<int> m_threshold;
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::sink> m_stderr;
    std::mutex m_observerLock;
    std::vector<std::pair<int, Observer>> m_observers;
    int m_nextObserverId = 1;
};

// The process logger as its concrete type, for the program's start-up and
// for tests that observe it.
CSpdLogger* GetProcessLogger();

// Whether the process logger writes standard error too (the default). A
// program whose standard error is for people turns it off before anything is
// logged; it holds for the logger made later as for the one made already.
void SetProcessLogToStderr(bool toStderr);
