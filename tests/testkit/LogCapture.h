#pragma once

#include "CSpdLogger.h"

#include <mutex>
#include <string>
#include <vector>

// Collects what the process logger writes while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LOG_RECORD> Records() const;
    // Records whose message contains text.
    std::vector<LOG_RECORD> Matching(const std::string& text) const;
    bool Contains(const std::string& text) const { return !Matching(text).empty(); }

private:
    mutable std::mutex m_lock;
    std::vector<LOG_RECORD> m_records;
    int m_id;
};
