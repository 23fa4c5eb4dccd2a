/*
 * Registers an observer with the process logger for the object's lifetime. The observer appends
 * each record under m_lock, and reads return a copy.
 */
#include "LogCapture.h"

LogCapture::LogCapture()
{
    // The lambda captures this, so the destructor must remove the observer before the members go
    // away.
    m_id = GetProcessLogger()->AddObserver([this](const LOG_RECORD& record) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_records.push_back(record);
    });
}

LogCapture::~LogCapture()
{
    GetProcessLogger()->RemoveObserver(m_id);
}

std::vector<LOG_RECORD> LogCapture::Records() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records;
}

std::vector<LOG_RECORD> LogCapture::Matching(const std::string& text) const
{
    std::vector<LOG_RECORD> found;
    // Searches a copy from Records(), so the lock is not held while matching.
    for (const auto& record : Records()) {
        if (record.message.find(text) != std::string::npos) {
            found.push_back(record);
        }
    }
    return found;
}
