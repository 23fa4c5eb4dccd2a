/*
 * Runs the simulator as a child process with a record folder, then reads back what it wrote there
 * as JSON lines. Start builds the argument list and waits for the ready line. Events parses
 * events.jsonl afresh on every call. ListenByMac, SearchAddress and ConnectionEvents each filter
 * that fresh list, so they see whatever the simulator has written so far.
 */
#include "DevsimProcess.h"

#include "BuiltPaths.h"

#include <chrono>
#include <cstdio>
#include <fstream>

DevsimProcess::DevsimProcess(std::filesystem::path recordDir) : m_dir(std::move(recordDir)) {}

bool DevsimProcess::Start(const std::vector<std::string>& args, std::string& error)
{
    // The simulator's own path is argv[0]. The test's arguments follow it, and --record DIR always
    // comes last.
    std::vector<std::string> argv = {DevsimPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--record");
    argv.push_back(m_dir.string());
    if (!m_child.Start(argv, Environment())) {
        error = "cannot start " + DevsimPath();
        return false;
    }
    std::string line;
    // sscanf stores the number after "ready " in m_ready, so "ready 3" gives ReadyCount() 3. If
    // the line is missing or has no number, Wait(1 s) gives the status that is put in the message.
    if (!m_child.WaitForLine("ready ", line, std::chrono::seconds(20)) ||
        std::sscanf(line.c_str(), "ready %d", &m_ready) != 1) {
        error = "moravel-devsim did not get ready (exit " +
                std::to_string(m_child.Wait(std::chrono::seconds(1))) + ")";
        return false;
    }
    return true;
}

std::vector<nlohmann::json> DevsimProcess::Events() const
{
    std::vector<nlohmann::json> events;
    std::ifstream in(m_dir / "events.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // Parsing with exceptions off turns a line that is not JSON into a discarded value instead
        // of throwing. A missing file gives an empty list.
        events.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return events;
}

std::map<std::string, std::string> DevsimProcess::ListenByMac() const
{
    std::map<std::string, std::string> listen;
    for (const auto& e : Events()) {
        if (e.value("event", "") == "listen") {
            // A later listen event for the same mac overwrites an earlier one.
            listen[e.value("mac", "")] = e.value("listen", "");
        }
    }
    return listen;
}

std::string DevsimProcess::SearchAddress() const
{
    for (const auto& e : Events()) {
        // The first search event wins. With none, the result is an empty string.
        if (e.value("event", "") == "search") {
            return e.value("search", "");
        }
    }
    return "";
}

std::vector<nlohmann::json> DevsimProcess::ConnectionEvents(const std::string& localAddress) const
{
    std::vector<nlohmann::json> found;
    uint64_t conn = 0;
    for (const auto& e : Events()) {
        // conn stays 0 until a connect event names localAddress as its peer. From then on, every
        // event carrying that conn id is collected, including the connect event itself. A later
        // matching connect switches to its new id.
        if (e.value("event", "") == "connect" && e.value("peer", "") == localAddress) {
            conn = e.value("conn", uint64_t{0});
        }
        if (conn != 0 && e.value("conn", uint64_t{0}) == conn) {
            found.push_back(e);
        }
    }
    return found;
}

std::vector<std::string> DevsimProcess::Environment()
{
    // Start passes this list as the child's environment.
    return {"MORAVEL_LOG_FILE="};
}
