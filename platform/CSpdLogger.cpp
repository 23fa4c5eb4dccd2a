/*
 * Routes each log statement through one spdlog logger with a standard-error sink and, when a path
 * is set, a rotating file sink, then hands the same record to the registered observers. Filtering
 * happens before Write, through the atomic threshold that GetLevel reads; the stderr sink's own
 * level is only an on/off switch. Settings come from the environment, and the process-wide
 * instance is made once on first use, picking up the stderr choice made by SetProcessLogToStderr
 * whether it came before or after.
 */
#include "CSpdLogger.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

spdlog::level::level_enum SpdLevel(int level)
{
    // Levels 3 and above are errors, 2 a warning, and everything else, including 0 and negative
    // levels, info.
    if (level >= 3) {
        return spdlog::level::err;
    }
    return level == 2 ? spdlog::level::warn : spdlog::level::info;
}

std::string FormatV(const char* format, va_list args)
{
    // vsnprintf consumes the va_list it is given, so the first pass works on a copy and the
    // original stays usable for the second.
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (n < 0) {
        return std::string("(bad log format) ") + format;
    }
    // vsnprintf returns the full length it needed: a 600-character message gives n = 600, which
    // does not fit the 512 bytes, so a 601-byte string is formatted and cut back to 600.
    if (static_cast<size_t>(n) < sizeof(small)) {
        return std::string(small, static_cast<size_t>(n));
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Every folder this creates is the owner's alone (0700); folders that
// exist already keep their mode.
void CreatePrivateFolders(const std::filesystem::path& folder)
{
    std::filesystem::path path;
    for (const auto& part : folder) {
        path /= part;
        // Each prefix is made in turn, so /a/b gives the calls /, /a, /a/b; an existing folder is
        // passed over, and any other failure ends the walk silently.
        if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return;
        }
    }
}

} // namespace

CSpdLogger::CSpdLogger(const Settings& settings) : m_threshold(settings.threshold)
{
    std::vector<spdlog::sink_ptr> sinks;
    // Always there, so that SetStderr can turn it on and off.
    m_stderr = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    m_stderr->set_level(settings.toStderr ? spdlog::level::trace : spdlog::level::off);
    sinks.push_back(m_stderr);
    if (!settings.filePath.empty()) {
        try {
            CreatePrivateFolders(std::filesystem::path(settings.filePath).parent_path());
            // Log lines name devices and users: only the owner reads them,
            // also a file left by an earlier version and each rotated one.
            spdlog::file_event_handlers handlers;
            // The mode 0600 applies only when open creates the file, so a missing log file is made
            // owner-only before spdlog opens it; after_open covers a file that already existed
            // with a wider mode.
            handlers.before_open = [](const spdlog::filename_t& name) {
                int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    ::close(fd);
                }
            };
            handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
                ::fchmod(::fileno(file), 0600);
            };
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                settings.filePath, settings.maxFileBytes, settings.maxFiles, false, handlers));
        } catch (const spdlog::spdlog_ex&) {
            // An unwritable log folder must not stop the program; stderr remains.
        }
    }
    m_logger = std::make_shared<spdlog::logger>("moravel", sinks.begin(), sinks.end());
    m_logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] %l %v");
    // The logger passes every level, so only the threshold and the stderr switch decide what
    // appears.
    m_logger->set_level(spdlog::level::trace);
    // SpdLevel maps every level to info or above, so each line is flushed as soon as it is
    // written.
    m_logger->flush_on(spdlog::level::info);
}

CSpdLogger::~CSpdLogger()
{
    m_logger->flush();
}

int CSpdLogger::GetLevel() const
{
    return m_threshold.load(std::memory_order_relaxed);
}

void CSpdLogger::SetLevel(int threshold)
{
    m_threshold.store(threshold, std::memory_order_relaxed);
}

void CSpdLogger::SetStderr(bool toStderr)
{
    m_stderr->set_level(toStderr ? spdlog::level::trace : spdlog::level::off);
}

void CSpdLogger::Flush()
{
    m_logger->flush();
}

void CSpdLogger::Write(const char* source, int line, int level, const char* function,
                       const char* format, ...)
{
    LOG_RECORD record;
    record.source = source ? source : "";
    record.line = line;
    record.level = level;
    record.function = QualifiedName(function);
    va_list args;
    va_start(args, format);
    record.message = FormatV(format ? format : "", args);
    va_end(args);

    // One call per statement: the sinks lock, so lines never interleave.
    m_logger->log(SpdLevel(level), "{}:{} {} {}", record.source, record.line, record.function,
                  record.message);

    // Observers run with m_observerLock held, so an observer must not log or add or remove
    // observers, which would lock the same non-recursive mutex again.
    std::lock_guard<std::mutex> guard(m_observerLock);
    for (const auto& [id, observer] : m_observers) {
        observer(record);
    }
}

int CSpdLogger::AddObserver(Observer observer)
{
    std::lock_guard<std::mutex> guard(m_observerLock);
    int id = m_nextObserverId++;
    m_observers.emplace_back(id, std::move(observer));
    return id;
}

void CSpdLogger::RemoveObserver(int id)
{
    std::lock_guard<std::mutex> guard(m_observerLock);
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

CSpdLogger::Settings CSpdLogger::SettingsFromEnvironment()
{
    Settings settings;
    if (const char* level = std::getenv("MORAVEL_LOG_LEVEL"); level && *level) {
        // Not a number: 0, as before.
        int threshold = 0;
        // from_chars leaves threshold at 0 when no digit leads and stops at the first non-digit,
        // so "3x" gives 3.
        std::from_chars(level, level + std::strlen(level), threshold);
        settings.threshold = threshold;
    }
    // A set MORAVEL_LOG_FILE wins even when empty; an empty XDG_STATE_HOME or HOME counts as
    // unset, and with neither the path stays empty and no file is written.
    if (const char* file = std::getenv("MORAVEL_LOG_FILE"); file) {
        settings.filePath = file; // an empty value turns the file off
    } else if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
        settings.filePath = std::string(state) + "/moravel/moravel.log";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        settings.filePath = std::string(home) + "/.local/state/moravel/moravel.log";
    }
    return settings;
}

std::string CSpdLogger::QualifiedName(const char* function)
{
    if (!function) {
        return {};
    }
    std::string_view text(function);
    // Cut the parameter list: the first '(' that is not inside a template.
    size_t end = text.size();
    int depth = 0;
    // Depth counts angle brackets so that a '(' inside template arguments is not taken for the
    // parameter list; for "void CNetDVSDevice::LogIn(const char*)" the cut falls at index 25,
    // leaving "void CNetDVSDevice::LogIn".
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == '(' && depth == 0) {
            // "operator()" keeps its own parentheses.
            if (i >= 8 && text.substr(i - 8, 8) == "operator" && i + 1 < text.size() &&
                text[i + 1] == ')') {
                // Skipping the ')' too steps over the "()" of operator(), so the cut lands on the
                // parameter list after it.
                ++i;
                continue;
            }
            end = i;
            break;
        }
    }
    text = text.substr(0, end);
    // Drop the return type: the name starts after the last space outside templates.
    depth = 0;
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            // The last top-level space wins, so "void CNetDVSDevice::LogIn" starts at index 5;
            // with no space the whole text is the name.
            begin = i + 1;
        }
    }
    return std::string(text.substr(begin));
}

namespace {

std::mutex g_processLoggerLock;
bool g_processLogToStderr = true;
CSpdLogger* g_processLogger = nullptr;

} // namespace

CSpdLogger* GetProcessLogger()
{
    // Never destroyed: threads may log while the process exits.
    static CSpdLogger* logger = [] {
        std::lock_guard<std::mutex> guard(g_processLoggerLock);
        CSpdLogger::Settings settings = CSpdLogger::SettingsFromEnvironment();
        settings.toStderr = g_processLogToStderr;
        g_processLogger = new CSpdLogger(settings);
        return g_processLogger;
    }();
    return logger;
}

void SetProcessLogToStderr(bool toStderr)
{
    std::lock_guard<std::mutex> guard(g_processLoggerLock);
    g_processLogToStderr = toStderr;
    if (g_processLogger != nullptr) {
        g_processLogger->SetStderr(toStderr);
    }
}

CLogger* GetLogInstance()
{
    return GetProcessLogger();
}
