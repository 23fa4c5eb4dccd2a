/*
 * Decides, by upper-case MAC, which table rows a run that grows as devices appear should configure
 * now. Due walks the whole table on each call. It uses the per-device records that Started and
 * Ended keep, and the done set that ReadDone builds once from the journal. Started must come
 * before Ended for each attempt: the inFlight flag it sets keeps Due from offering the device
 * again in between.
 */
#include "CAttemptPlanner.h"

#include "CDeviceRows.h"
#include "CJournal.h"

#include <cctype>
#include <utility>

namespace {

std::string Upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

// A negative retry count becomes 0, which leaves each device exactly one attempt.
CAttemptPlanner::CAttemptPlanner(int retries, std::set<std::string> done)
    : m_retries(retries < 0 ? 0 : retries), m_done(std::move(done))
{}

std::vector<int> CAttemptPlanner::Due(const CDeviceTable& table, Clock::time_point now,
                                      std::vector<std::string>& skipped)
{
    std::vector<int> due;
    std::set<std::string> seen; // a MAC twice in the table is one device
    for (int row = 0; row < table.RowCount(); ++row) {
        const std::string mac = Upper(table.Text(row, CDeviceRows::COLUMN_MAC));
        // Only the first row of a MAC is considered, so a duplicate row is never returned as due.
        if (!seen.insert(mac).second) {
            continue;
        }
        const auto it = m_devices.find(mac);
        // A device never started is skipped if the done set has it, and m_skipped reports it only
        // once across calls; otherwise it is due at once, with no pause.
        if (it == m_devices.end()) {
            if (m_done.count(mac) > 0) {
                if (m_skipped.insert(mac).second) {
                    skipped.push_back(mac);
                }
                continue;
            }
            due.push_back(row);
            continue;
        }
        const DEVICE& device = it->second;
        // Example with m_retries 2: after a failure at attempts 1 or 2 the device is due again
        // once 5 s have passed since its end, but not after attempt 3, so it runs at most three
        // times. A success or a running attempt keeps it out.
        if (!device.inFlight && !device.succeeded && device.attempts <= m_retries &&
            now - device.lastEnd >= RETRY_PAUSE) {
            due.push_back(row);
        }
    }
    return due;
}

void CAttemptPlanner::Started(const std::string& mac)
{
    // operator[] creates the record for a MAC met for the first time, and from then on Due applies
    // the retry rule to it instead of the done set.
    DEVICE& device = m_devices[Upper(mac)];
    device.inFlight = true;
    ++device.attempts;
}

void CAttemptPlanner::Ended(const std::string& mac, bool succeeded, Clock::time_point now)
{
    DEVICE& device = m_devices[Upper(mac)];
    device.inFlight = false;
    device.succeeded = succeeded;
    device.lastEnd = now;
}

int CAttemptPlanner::Attempts(const std::string& mac) const
{
    const auto it = m_devices.find(Upper(mac));
    return it == m_devices.end() ? 0 : it->second.attempts;
}

bool CAttemptPlanner::ReadDone(CJournal& journal, const std::string& profileSha256,
                               std::set<std::string>& done, std::string& error)
{
    JOURNAL_QUERY query;
    query.profileSha256 = profileSha256;
    std::vector<JOURNAL_DEVICE> devices;
    if (!journal.ListDevices(query, devices, error)) {
        return false;
    }
    // Newest run first, attempts in order within a run: a device's latest
    // result is its last one in the first run that has one.
    std::map<std::string, std::pair<int64_t, bool>> latest; // MAC -> run, succeeded
    for (const auto& device : devices) {
        // A pending record has no result yet, so it neither sets nor overwrites a device's latest
        // one.
        if (device.pending) {
            continue;
        }
        const std::string mac = Upper(device.mac);
        auto it = latest.find(mac);
        if (it == latest.end()) {
            latest[mac] = {device.runId, device.Succeeded()};
        } else if (it->second.first == device.runId) {
            it->second.second = device.Succeeded();
        }
    }
    for (const auto& [mac, result] : latest) {
        if (result.second) {
            done.insert(mac);
        }
    }
    return true;
}
