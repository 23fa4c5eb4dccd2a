/*
 * A one-way abort flag held in an eventfd counter: Signal adds to the counter, and IsSignalled
 * checks it without waiting.
 */
#include "CAbortSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

// When eventfd fails, m_fd is negative; Signal then does nothing and IsSignalled stays false.
CAbortSignal::CAbortSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CAbortSignal::~CAbortSignal()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void CAbortSignal::Signal()
{
    if (m_fd >= 0) {
        const uint64_t one = 1;
        // Never read back, so the counter only grows and stays readable.
        [[maybe_unused]] ssize_t written = write(m_fd, &one, sizeof(one));
    }
}

bool CAbortSignal::IsSignalled() const
{
    if (m_fd < 0) {
        return false;
    }
    pollfd item{m_fd, POLLIN, 0};
    // A zero timeout turns the poll into an immediate check.
    return poll(&item, 1, 0) == 1 && (item.revents & POLLIN) != 0;
}
