/*
 * Runs a program with posix_spawn, with its standard output going into a pipe, and hands that
 * output back line by line from the m_pending buffer. ReadLine is the only reader of the pipe;
 * WaitForLine and ReadAll loop on it under one overall deadline. Wait reaps with non-blocking
 * waitpid polls and caches the result in m_exited and m_status, so Stop and the destructor never
 * reap twice.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// The parent's environment, copied into the child's.
extern char** environ;

ChildProcess::~ChildProcess()
{
    // Stops the child before closing the read end.
    Stop();
    if (m_stdout >= 0) {
        close(m_stdout);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the child except the copy placed on fd 1, and keeps
    // them out of other children too.
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        // posix_spawn takes non-const pointers; the strings outlive the call.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        environment.emplace_back(*entry);
    }
    // Extra entries are appended after the inherited ones, not put in their place.
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // args[0] is used as a path with no PATH search.
    int result = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that reads see end of file once the child closes its
    // output.
    close(pipeFds[1]);
    if (result != 0) {
        close(pipeFds[0]);
        // Keeps Wait and Stop treating the process as never started.
        m_pid = -1;
        return false;
    }
    m_stdout = pipeFds[0];
    return true;
}

bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Lines already buffered are served first, so bytes read past a newline are kept for the
        // next call.
        size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_stdout < 0) {
            return false;
        }
        pollfd entry{m_stdout, POLLIN, 0};
        // A timeout or an interrupted poll loops back, and the remaining time is checked again.
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = read(m_stdout, buffer, sizeof(buffer));
        // End of file or a read error. An unterminated tail stays in m_pending for ReadAll.
        if (n <= 0) {
            return false;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::WaitForLine(const std::string& prefix, std::string& line,
                               std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!ReadLine(line, left)) {
            return false;
        }
        // True only when the line starts with prefix. Lines that do not match are consumed and
        // dropped.
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string ChildProcess::ReadAll(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string all;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!ReadLine(line, left)) {
            break;
        }
        all += line + "\n";
    }
    // Adds output that had no final newline.
    all += std::exchange(m_pending, {});
    return all;
}

int ChildProcess::Wait(std::chrono::milliseconds limit)
{
    if (m_exited) {
        return m_status;
    }
    if (m_pid < 0) {
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exited = true;
            // Death by signal is reported as 128 + signal, so SIGKILL gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        // Polls every 5 ms. At least one poll happens even with a zero limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

int ChildProcess::Stop()
{
    // Returns the cached status, or -1 when nothing was started.
    if (m_pid < 0 || m_exited) {
        return m_status;
    }
    kill(m_pid, SIGTERM);
    if (Wait(std::chrono::seconds(10)) >= 0) {
        return m_status;
    }
    kill(m_pid, SIGKILL);
    // Still -1 when the process was not reaped within the second wait.
    return Wait(std::chrono::seconds(10));
}
