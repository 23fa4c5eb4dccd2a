#pragma once

#include "CDeviceTable.h"

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

class CJournal;

// Which devices of a run that grows as devices appear (watch, the dialog's
// automatic mode) are due now: each device, by MAC, as soon as it is in the
// table, unless it was done with this profile before; after another result
// again once it has waited the retry pause, at most `retries` more times.
// A device that leaves and comes back is the same device.
class CAttemptPlanner
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds RETRY_PAUSE{5000};
    static constexpr int DEFAULT_RETRIES = 2;

    // done: the MACs (upper case, as the table shows them) not to configure.
    CAttemptPlanner(int retries, std::set<std::string> done);

    // The rows due now, in table order. A done device met for the first
    // time is added to skipped (once per device).
    std::vector<int> Due(const CDeviceTable& table, Clock::time_point now,
                         std::vector<std::string>& skipped);
    // The device of the row is being configured.
    void Started(const std::string& mac);
    void Ended(const std::string& mac, bool succeeded, Clock::time_point now);

    int Attempts(const std::string& mac) const;
    // Devices started at least once.
    size_t Met() const { return m_devices.size(); }

    // The MACs whose latest record with this profile (any run) is a success,
    // upper case.
    static bool ReadDone(CJournal& journal, const std::string& profileSha256,
                         std::set<std::string>& done, std::string& error);

private:
    struct DEVICE
    {
        int attempts = 0;
        bool inFlight = false;
        bool succeeded = false;
        Clock::time_point lastEnd;
    };
    int m_retries;
    std::set<std::string> m_done;
    std::set<std::string> m_skipped;
    std::map<std::string, DEVICE> m_devices;
};
