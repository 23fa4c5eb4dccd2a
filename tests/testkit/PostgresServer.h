#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <filesystem>
#include <memory>
#include <string>

// A throw-away PostgreSQL server from the system's package: a cluster in a
// temporary folder, listening on a free loopback port and a socket in that
// folder, run as an unprivileged user when the tests run as root. Stopped and
// removed when the object goes.
class PostgresServer
{
public:
    PostgresServer() = default;
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // false with the reason when the server cannot be started here.
    bool Start(std::string& why);

    // One server per test program run: the ctest fixture's (its URI in the
    // file MORAVEL_TEST_POSTGRES names), or else one started on first use;
    // null with the reason when it cannot start.
    static PostgresServer* Shared(std::string& why);

    // A server that goes away and comes back, for the journal's tests:
    // a fast shutdown (clients are cut off), a start on the same port and
    // data, and every server process stopped (SIGSTOP) and let go again,
    // which leaves connections open with nobody answering them.
    bool Shutdown();
    bool Restart(std::string& why);
    bool Pause();
    bool Resume();

    // A new, empty database and its connection URI.
    bool CreateDatabase(const std::string& name, std::string& uri, std::string& error);
    std::string Uri(const std::string& database) const;
    int Port() const { return m_port; }
    const std::filesystem::path& DataDirectory() const { return m_data; }

private:
    bool Launch(std::string& why);
    // The server and every process it started.
    std::vector<pid_t> Processes() const;
    bool RunAsServerUser(const std::vector<std::string>& argv, std::string& why);
    std::vector<std::string> AsServerUser(const std::vector<std::string>& argv) const;

    std::unique_ptr<TempDir> m_dir;
    std::filesystem::path m_data;
    std::unique_ptr<ChildProcess> m_server;
    int m_port = 0;
    std::string m_base; // the URI without a database
    bool m_dropPrivileges = false;
    std::filesystem::path m_bin;
};
