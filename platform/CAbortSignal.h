#pragma once

// A one-way switch that every wait of a run can include in its poll: once
// Signal() is called its descriptor stays readable for good, so waits that
// start later end at once too. Shared by the links and connects of one run.
class CAbortSignal
{
public:
    CAbortSignal();
    ~CAbortSignal();
    CAbortSignal(const CAbortSignal&) = delete;
    CAbortSignal& operator=(const CAbortSignal&) = delete;

    // Any thread; more than once is harmless.
    void Signal();
    bool IsSignalled() const;
    // For poll (POLLIN); -1 when no descriptor could be made, and then only
    // IsSignalled tells.
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};
