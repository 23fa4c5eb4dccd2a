/*
 * Turns SIGINT and SIGTERM into calls of a callback on an ordinary thread, where any code may run.
 * The handler only writes the signal number as one byte to a non-blocking pipe. A dedicated thread
 * reads those bytes, records the first signal and a count, and calls the callback. The destructor
 * restores the previous handlers and clears the write end first, then sends a 0 byte to end the
 * thread, and closes the pipe only after the join.
 */
#include "CStopSignals.h"

#include "CSignalStack.h"
#include "ThreadName.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// The handler's only way out: a write to the pipe, which is async-signal-safe.
std::atomic<int> g_writeEnd{-1};

void OnStopSignal(int signal)
{
    // The write may change errno under the interrupted code, so the handler saves errno and puts
    // it back.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const auto number = static_cast<unsigned char>(signal);
        [[maybe_unused]] ssize_t written = write(fd, &number, 1);
    }
    errno = saved;
}

struct sigaction g_previousInt;
struct sigaction g_previousTerm;

} // namespace

CStopSignals::CStopSignals(std::function<void(int signal)> onSignal)
    : m_onSignal(std::move(onSignal))
{
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return; // the default handlers stay: a signal then ends the program
    }
    // Set before sigaction installs the handler, so the handler has a descriptor from its first
    // call.
    g_writeEnd = m_pipe[1];
    m_thread = std::thread([this] { Loop(); });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
}

CStopSignals::~CStopSignals()
{
    if (m_pipe[1] < 0) {
        return;
    }
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    g_writeEnd = -1;
    // 0 is no signal's number: it tells the thread to end.
    const unsigned char end = 0;
    [[maybe_unused]] ssize_t written = write(m_pipe[1], &end, 1);
    m_thread.join();
    close(m_pipe[0]);
    close(m_pipe[1]);
}

void CStopSignals::Loop()
{
    CSignalStack signalStack;
    SetCurrentThreadName("stop-signals");
    for (;;) {
        pollfd entry{m_pipe[0], POLLIN, 0};
        if (poll(&entry, 1, -1) < 0 && errno != EINTR) {
            return;
        }
        unsigned char number = 0;
        // The pipe is non-blocking, so this drains every waiting byte and stops when none is left;
        // several signals can arrive between two polls.
        while (read(m_pipe[0], &number, 1) == 1) {
            if (number == 0) {
                return;
            }
            int expected = 0;
            // Only the first signal is kept: the exchange succeeds only while m_first is still 0.
            m_first.compare_exchange_strong(expected, int(number));
            ++m_count;
            if (m_onSignal) {
                m_onSignal(int(number));
            }
        }
    }
}
