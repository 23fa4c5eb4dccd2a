#pragma once

#include "ChildProcess.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// One moravel-devsim for a test: started with its arguments plus --record DIR,
// waited for through its "ready N" line, stopped by its pid; what it recorded
// is read back from DIR/events.jsonl.
class DevsimProcess
{
public:
    explicit DevsimProcess(std::filesystem::path recordDir);

    // false with a message when no "ready N" line comes within 20 s.
    bool Start(const std::vector<std::string>& args, std::string& error);
    int ReadyCount() const { return m_ready; }
    ChildProcess& Process() { return m_child; }

    std::vector<nlohmann::json> Events() const;
    // mac -> bound "ip:port" (port 0 resolved), and the search responder's.
    std::map<std::string, std::string> ListenByMac() const;
    std::string SearchAddress() const;
    // The events of the connection whose client end is localAddress.
    std::vector<nlohmann::json> ConnectionEvents(const std::string& localAddress) const;

    // The simulator's environment for tests: diagnostics on stderr only.
    static std::vector<std::string> Environment();

private:
    std::filesystem::path m_dir;
    ChildProcess m_child;
    int m_ready = -1;
};
