/*
 * Writes one JSON object per line to events.jsonl in the output directory and names the payload
 * files kept there. Open must succeed before anything is written, because Event does nothing while
 * no file is open. The mutex guards only the file write, so JSON is built outside the lock.
 */
#include "CEventRecorder.h"

#include <nlohmann/json.hpp>

#include <chrono>

CEventRecorder::~CEventRecorder()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

bool CEventRecorder::Open(const std::filesystem::path& dir, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    m_dir = dir;
    // Mode "w" truncates, so each run starts a fresh event log.
    m_file = std::fopen((dir / "events.jsonl").c_str(), "w");
    if (m_file == nullptr) {
        error = "cannot write " + (dir / "events.jsonl").string();
        return false;
    }
    return true;
}

void CEventRecorder::Event(const std::string& mac, uint64_t conn, const char* event)
{
    Event(mac, conn, event, nlohmann::json::object());
}

void CEventRecorder::Event(const std::string& mac, uint64_t conn, const char* event,
                           const nlohmann::json& fields)
{
    if (m_file == nullptr) {
        return;
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    nlohmann::json line = {{"time", now}, {"event", event}};
    // An empty mac or a conn of 0 leaves the key out. CConfigReceiver passes 0 for its
    // record-failed events.
    if (!mac.empty()) {
        line["mac"] = mac;
    }
    if (conn != 0) {
        line["conn"] = conn;
    }
    // Fields are copied after time and event, so a field with either name replaces them.
    for (const auto& [key, value] : fields.items()) {
        line[key] = value;
    }
    // Invalid UTF-8 from a peer must not throw: replace it.
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> guard(m_lock);
    std::fwrite(text.data(), 1, text.size(), m_file);
    // Flushing each line lets the log be read while the simulator runs.
    std::fflush(m_file);
}

std::filesystem::path CEventRecorder::PayloadPath(const std::string& mac) const
{
    return m_dir / (mac + ".payload");
}

std::filesystem::path CEventRecorder::PartPath(const std::string& mac, uint64_t conn) const
{
    // The connection number keeps parallel uploads for one camera in separate part files. Only
    // Finish's rename gives them the shared final name.
    return m_dir / (mac + ".payload." + std::to_string(conn) + ".part");
}
