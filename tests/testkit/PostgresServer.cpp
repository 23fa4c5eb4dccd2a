/*
 * Finds an installed PostgreSQL, creates a cluster with initdb in a TempDir, and runs postgres on
 * a free loopback port. When the effective uid is root, each command is wrapped in setpriv as
 * nobody. Start runs initdb, picks the port, then calls Launch, which waits for PQping to succeed.
 * Shutdown, Restart, Pause and Resume act on the same child and data folder. Pause and Resume
 * signal the server and its direct children found through /proc. Shared keeps one instance per
 * process: either the fixture's URI read from a file, or a server of its own.
 */
#include "PostgresServer.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// The newest installed server's programs.
std::filesystem::path ServerBin()
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // With the error_code overload, a missing folder ends the loop quietly instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        if (std::filesystem::exists(entry.path() / "bin" / "initdb")) {
            found.push_back(entry.path() / "bin");
        }
    }
    // The last path in sorted order is taken. With none found, the result is an empty path, which
    // Start turns into a reason.
    std::sort(found.begin(), found.end());
    return found.empty() ? std::filesystem::path() : found.back();
}

int FreeLoopbackPort()
{
    // Binding port 0 lets the kernel choose a port; it is read back and the socket closed. Any
    // failure returns 0.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

} // namespace

PostgresServer::~PostgresServer()
{
    if (m_server) {
        Resume(); // a paused server would leave stopped orphans behind
        m_server->Stop();
    }
    // The server is stopped before the TempDir holding its cluster is removed.
    m_server.reset();
    m_dir.reset();
}

std::vector<std::string> PostgresServer::AsServerUser(const std::vector<std::string>& argv) const
{
    // Without root, the command runs unchanged.
    if (!m_dropPrivileges) {
        return argv;
    }
    // The server refuses to run as root.
    std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                        "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

bool PostgresServer::RunAsServerUser(const std::vector<std::string>& argv, std::string& why)
{
    ChildProcess child;
    if (!child.Start(AsServerUser(argv))) {
        why = "cannot start " + argv[0];
        return false;
    }
    // The output is read and dropped before waiting. Any status other than 0 fails, including -1
    // from a Wait that timed out.
    child.ReadAll(std::chrono::seconds(120));
    const int status = child.Wait(std::chrono::seconds(120));
    if (status != 0) {
        why = argv[0] + " failed with status " + std::to_string(status);
        return false;
    }
    return true;
}

bool PostgresServer::Start(std::string& why)
{
    const std::filesystem::path bin = ServerBin();
    if (bin.empty()) {
        why = "no PostgreSQL server is installed (package postgresql)";
        return false;
    }
    m_dir = std::make_unique<TempDir>();
    m_data = m_dir->Path() / "data";
    m_dropPrivileges = geteuid() == 0;
    if (m_dropPrivileges) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr ||
            chown(m_dir->Path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            why = "cannot hand the cluster's folder to the user nobody";
            return false;
        }
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            why = "setpriv is missing, and the server does not run as root";
            return false;
        }
    }
    // Superuser moravel with trust authentication lets the password-less URIs from Uri() connect.
    // --no-sync skips flushing to disk.
    if (!RunAsServerUser({(bin / "initdb").string(), "-D", m_data.string(), "-U", "moravel",
                          "--auth=trust", "-E", "UTF8", "--no-sync", "--no-instructions"},
                         why)) {
        return false;
    }
    m_port = FreeLoopbackPort();
    if (m_port == 0) {
        why = "no free loopback port";
        return false;
    }
    // m_bin, m_data, m_port and m_dir stay set so that Restart can launch again on the same port
    // and data.
    m_bin = bin;
    return Launch(why);
}

bool PostgresServer::Launch(std::string& why)
{
    m_server = std::make_unique<ChildProcess>();
    // -k puts the Unix socket in the temporary folder. listen_addresses limits TCP to loopback.
    if (!m_server->Start(AsServerUser({(m_bin / "postgres").string(), "-D", m_data.string(), "-p",
                                       std::to_string(m_port), "-k", m_dir->Path().string(), "-c",
                                       "listen_addresses=127.0.0.1", "-c", "fsync=off"}))) {
        why = "cannot start postgres";
        return false;
    }
    const std::string ping = Uri("postgres");
    // 300 attempts, each waiting up to 100 ms, make about 30 s. Wait returns -1 while the child
    // runs; any other value means it has already exited.
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (PQping(ping.c_str()) == PQPING_OK) {
            return true;
        }
        if (m_server->Wait(std::chrono::milliseconds(100)) != -1) {
            why = "postgres ended at start-up";
            return false;
        }
    }
    why = "postgres did not accept connections within 30 s";
    return false;
}

bool PostgresServer::Shutdown()
{
    if (!m_server) {
        return false;
    }
    // SIGINT: the fast shutdown, which ends the sessions instead of waiting
    // for their clients to leave.
    kill(m_server->Pid(), SIGINT);
    // -1 means it was still running after 60 s. m_server is reset either way, so Restart can run
    // afterwards.
    const bool ended = m_server->Wait(std::chrono::seconds(60)) != -1;
    m_server.reset();
    return ended;
}

bool PostgresServer::Restart(std::string& why)
{
    // Restart requires a prior Shutdown, which is what clears m_server.
    if (m_server) {
        why = "the server still runs";
        return false;
    }
    return Launch(why);
}

std::vector<pid_t> PostgresServer::Processes() const
{
    std::vector<pid_t> processes;
    if (!m_server) {
        return processes;
    }
    // Only the server and its direct children are listed, not deeper descendants.
    processes.push_back(m_server->Pid());
    // Its children: every process whose parent is the server.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
        if (stat == nullptr) {
            continue;
        }
        int pid = 0;
        int parent = 0;
        char state = 0;
        char command[256] = {};
        // The stat line begins "pid (command) state ppid"; the fourth field is compared with the
        // server's pid.
        if (std::fscanf(stat, "%d (%255[^)]) %c %d", &pid, command, &state, &parent) == 4 &&
            parent == m_server->Pid()) {
            processes.push_back(pid);
        }
        std::fclose(stat);
    }
    return processes;
}

bool PostgresServer::Pause()
{
    const auto processes = Processes();
    for (pid_t pid : processes) {
        kill(pid, SIGSTOP);
    }
    // While a server runs, its own pid is always in the list, so false means there is no server.
    return !processes.empty();
}

bool PostgresServer::Resume()
{
    const auto processes = Processes();
    for (pid_t pid : processes) {
        kill(pid, SIGCONT);
    }
    return !processes.empty();
}

PostgresServer* PostgresServer::Shared(std::string& why)
{
    // The lambda runs once per process. Every later call gets the same pointer, and the failure
    // text from that first attempt.
    static std::string failure;
    static std::unique_ptr<PostgresServer> server = [] {
        auto started = std::make_unique<PostgresServer>();
        // The fixture's server, when ctest started one: the URI is known once
        // it accepts connections.
        const char* file = std::getenv("MORAVEL_TEST_POSTGRES");
        // When the variable is unset, opening "" fails and getline fails, so a server of our own
        // is started.
        std::ifstream in(file != nullptr ? file : "");
        if (std::getline(in, started->m_base) && !started->m_base.empty()) {
            // The fixture writes the cluster folder to the same file name plus ".dir". In that
            // case m_port stays 0 and m_server stays null, so Shutdown, Restart, Pause and Resume
            // have no process to act on.
            std::ifstream folder(std::string(file) + ".dir");
            std::string dir;
            if (std::getline(folder, dir)) {
                started->m_data = std::filesystem::path(dir) / "data";
            }
            return started;
        }
        // Clearing m_base makes Uri build from the port.
        started->m_base.clear();
        if (!started->Start(failure)) {
            started.reset();
        }
        return started;
    }();
    why = failure;
    return server.get();
}

std::string PostgresServer::Uri(const std::string& database) const
{
    if (!m_base.empty()) {
        return m_base + "/" + database;
    }
    return "postgresql://moravel@127.0.0.1:" + std::to_string(m_port) + "/" + database;
}

bool PostgresServer::CreateDatabase(const std::string& name, std::string& uri, std::string& error)
{
    PGconn* conn = PQconnectdb(Uri("postgres").c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        // A shared server outlives the processes: one that had this process's
        // id may have left a database of the same name.
        PQclear(PQexec(conn, ("DROP DATABASE IF EXISTS " + name).c_str()));
        // The name is put into the SQL without quoting, so it must be a plain identifier.
        PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
        ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok) {
            error = PQresultErrorMessage(result);
        }
        PQclear(result);
    } else {
        error = PQerrorMessage(conn);
    }
    PQfinish(conn);
    // uri is filled in even when creation failed.
    uri = Uri(name);
    return ok;
}
