#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// A program started by a test: its standard output is readable line by line,
// and it is stopped by its process id (SIGTERM, then SIGKILL) when the
// object goes.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with the given extra environment entries
    // ("NAME=value"). Standard error is inherited.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

    // The next line of standard output (without its newline), or false when
    // none came within the limit or the program closed its output.
    bool ReadLine(std::string& line, std::chrono::milliseconds limit);

    // Waits for a line that starts with prefix; returns it in line.
    bool WaitForLine(const std::string& prefix, std::string& line, std::chrono::milliseconds limit);

    // Everything up to the end of output, within the limit.
    std::string ReadAll(std::chrono::milliseconds limit);

    // Waits for the exit (bounded); -1 when it did not end in time.
    int Wait(std::chrono::milliseconds limit);

    // SIGTERM, a bounded wait, then SIGKILL. Returns the exit status.
    int Stop();

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_pending;
    int m_status = -1;
    bool m_exited = false;
};
