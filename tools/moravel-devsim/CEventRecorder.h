#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

// --record DIR: one JSON line per event in DIR/events.jsonl, and the paths of
// the payload files. Without a directory it writes nothing. Shared by every
// worker thread.
class CEventRecorder
{
public:
    CEventRecorder() = default;
    ~CEventRecorder();
    CEventRecorder(const CEventRecorder&) = delete;
    CEventRecorder& operator=(const CEventRecorder&) = delete;

    // Creates the directory when needed and starts events.jsonl afresh.
    bool Open(const std::filesystem::path& dir, std::string& error);
    bool Enabled() const { return m_file != nullptr; }

    // {"time": ms since the epoch, "mac", "conn", "event", ...fields}; each line
    // is flushed at once so that it is on disk before the reply that follows it.
    void Event(const std::string& mac, uint64_t conn, const char* event);
    void Event(const std::string& mac, uint64_t conn, const char* event,
               const nlohmann::json& fields);

    std::filesystem::path PayloadPath(const std::string& mac) const;
    std::filesystem::path PartPath(const std::string& mac, uint64_t conn) const;

private:
    std::mutex m_lock;
    std::FILE* m_file = nullptr;
    std::filesystem::path m_dir;
};
