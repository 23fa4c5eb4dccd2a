/*
 * Keeps one run's journal state between StartRun and EndRun. StartRun resets it and records every
 * ticked row with a record as a pending device with a slot, AddDevices stages further slots,
 * OnResult turns the first result for a slot into a finished device, and EndRun counts outcomes
 * per MAC. The pending, done, row-to-slot and per-MAC attempt maps are the shared state, and every
 * record goes out through CJournalWriter. Outside a run, AddDevices, OnResult and EndRun do
 * nothing.
 */
#include "CRunRecorder.h"

#include "CDeviceRows.h"
#include "CJournalLocation.h"
#include "DeviceSearchInfo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

// Reads a fixed-size char field up to its first NUL or its full size, whichever comes first, so an
// unterminated field is never read past its end.
std::string Field(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

} // namespace

CRunRecorder::CRunRecorder(const std::string& journalUrl, std::string kind,
                           CJournalWriter::WARNING warning)
    : m_writer(std::make_unique<CJournalWriter>(journalUrl, std::move(warning))),
      m_kind(std::move(kind))
{}

CRunRecorder::~CRunRecorder() = default;

// Visible fields come from the table's text; ip2, data port and generation are filled only when
// the row has a record, and otherwise keep their defaults.
JOURNAL_DEVICE CRunRecorder::DeviceOfRow(const CDeviceTable& table, int row)
{
    const DEVICE_SEARCH_INFO* info = table.Record(row);
    JOURNAL_DEVICE device;
    device.ip = table.Text(row, CDeviceRows::COLUMN_IP);
    device.mac = table.Text(row, CDeviceRows::COLUMN_MAC);
    device.name = table.Text(row, CDeviceRows::COLUMN_NAME);
    device.productType = table.Text(row, CDeviceRows::COLUMN_PRODUCT);
    device.softwareVersion = table.Text(row, CDeviceRows::COLUMN_VERSION);
    if (info != nullptr) {
        device.ip2 = Field(info->ip2, sizeof(info->ip2));
        device.dataPort = info->dataPort;
        device.generation = CDeviceRows::Generation(*info);
    }
    device.pending = true;
    return device;
}

void CRunRecorder::StartRun(const CDeviceTable& table, uint32_t runSerial,
                            const std::string& profilePath, const std::string& profileSha256,
                            const std::string& customer, const std::string& productType,
                            const std::string& userName)
{
    // Every field of the previous run's header is cleared before this run's fields are set.
    m_run = JOURNAL_RUN{};
    m_run.uuid = CJournalWriter::NewUuid();
    m_run.kind = m_kind;
    m_run.station = CJournalLocation::Station();
    m_run.startedAt = CJournalLocation::Now();
    m_run.profileFile = std::filesystem::path(profilePath).filename().string();
    m_run.profileSha256 = profileSha256;
    m_run.customer = customer;
    m_run.productType = productType;
    m_run.userName = userName;
    m_pending.clear();
    m_done.clear();
    m_slotByRow.clear();
    m_attempts.clear();
    // The run's items in slot order: every ticked row with a record (a row
    // without one never reports).
    std::vector<JOURNAL_DEVICE> pending;
    for (int row = 0; row < table.RowCount(); ++row) {
        if (!table.IsTicked(row) || table.Record(row) == nullptr) {
            continue;
        }
        JOURNAL_DEVICE device = DeviceOfRow(table, row);
        // Slots count from 0 in table order over recorded rows only. Example: ticked rows 0, 2 and
        // 5 with records get slots 0, 1 and 2.
        device.slot = int32_t(m_pending.size());
        // m_attempts was just cleared, so a MAC's first appearance in the run is attempt 1, and a
        // duplicate MAC in the table becomes attempt 2.
        device.attempt = ++m_attempts[device.mac];
        m_slotByRow[row] = device.slot;
        m_pending[device.slot] = device;
        pending.push_back(device);
    }
    m_run.deviceCount = int32_t(m_pending.size());
    m_serial = runSerial;
    m_running = true;
    m_writer->BeginRun(m_run, pending);
    // Blocks for up to START_LIMIT_MS, so the header and pending devices have been tried before
    // Launch starts any device.
    m_writer->WaitTried(START_LIMIT_MS);
}

void CRunRecorder::AddDevices(const CDeviceTable& table, const CConfigRun& run,
                              const std::vector<int32_t>& slots)
{
    if (!m_running) {
        return;
    }
    for (int32_t slot : slots) {
        const auto& item = run.Items().at(size_t(slot));
        JOURNAL_DEVICE device = DeviceOfRow(table, item->rowIndex);
        device.slot = slot;
        device.attempt = ++m_attempts[device.mac];
        m_pending[slot] = device;
        m_writer->AddDevice(device);
    }
    // deviceCount here is the number of distinct MACs, not the number of slots.
    m_run.deviceCount = int32_t(m_attempts.size());
    m_writer->WaitTried(START_LIMIT_MS);
}

int CRunRecorder::Stored() const
{
    return m_writer->StoredResults();
}

const JOURNAL_DEVICE* CRunRecorder::OnResult(const CONFIG_RESULT& result)
{
    // A result carrying another run's serial is ignored.
    if (!m_running || result.run != m_serial) {
        return nullptr;
    }
    int32_t slot = result.slot;
    // A negative slot means the result names only its row. m_slotByRow is filled only in StartRun,
    // so devices from AddDevices are found only by slot.
    if (slot < 0) {
        const auto byRow = m_slotByRow.find(result.rowIndex);
        slot = byRow == m_slotByRow.end() ? -1 : byRow->second;
    }
    auto pending = m_pending.find(slot);
    // An unknown slot, or a second result for a slot, is not recorded and returns null.
    if (pending == m_pending.end() || m_done.count(slot)) {
        return nullptr;
    }
    JOURNAL_DEVICE device = pending->second;
    device.pending = false;
    device.code = result.code;
    device.result = CConfigRun::ResultText(result.code);
    device.reason = result.reason;
    device.durationMs = result.durationMs;
    // A device never contacted has no start of its own; one turned away at
    // the start was handled now.
    if (result.startedAt != std::chrono::system_clock::time_point{}) {
        device.startedAt = CJournalLocation::Time(result.startedAt);
    } else if (result.code != CConfigRun::RESULT_NOT_STARTED) {
        device.startedAt = CJournalLocation::Now();
    }
    m_writer->AddDevice(device);
    // Returns a pointer into m_done. std::map nodes do not move, so it stays valid until StartRun
    // clears the map.
    return &(m_done[slot] = device);
}

void CRunRecorder::EndRun(bool stopped)
{
    if (!m_running) {
        return;
    }
    m_running = false;
    m_run.endedAt = CJournalLocation::Now();
    m_run.outcome = stopped ? JOURNAL_STOPPED : JOURNAL_FINISHED;
    // By device: its last attempt decides.
    std::map<std::string, bool> succeeded;
    // m_done is iterated by slot, so for a MAC with several attempts the result in its highest
    // slot is the one counted. Example: slot 1 failed and slot 4 succeeded for one MAC gives one
    // success.
    for (const auto& [slot, device] : m_done) {
        succeeded[device.mac] = device.Succeeded();
    }
    m_run.successCount = 0;
    m_run.failureCount = 0;
    for (const auto& [mac, success] : succeeded) {
        (success ? m_run.successCount : m_run.failureCount)++;
    }
    m_writer->EndRun(m_run);
}

bool CRunRecorder::Flush(int limitMs)
{
    const bool written = m_writer->Flush(limitMs);
    // The run id is read after the flush, so the header carries it once the journal has the
    // records.
    m_run.id = m_writer->LastRunId();
    return written;
}

JOURNAL_RUN CRunRecorder::Run() const
{
    return m_run;
}

std::vector<JOURNAL_DEVICE> CRunRecorder::Devices() const
{
    std::vector<JOURNAL_DEVICE> devices;
    // Ordered by slot, which StartRun assigned in table order.
    for (const auto& [row, device] : m_done) {
        devices.push_back(device);
    }
    return devices;
}

std::string CRunRecorder::Summary(const std::vector<JOURNAL_DEVICE>& devices,
                                  const std::string& countText)
{
    struct COUNT
    {
        int32_t code;
        std::string text;
        int count;
    };
    std::vector<COUNT> counts;
    // Groups by code, keeping the result text of the first device seen with that code.
    for (const auto& device : devices) {
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const COUNT& c) { return c.code == device.code; });
        if (it == counts.end()) {
            counts.push_back({device.code, device.result, 1});
        } else {
            ++it->count;
        }
    }
    // Most frequent first, with ties by lower code. Example: counts 2, 27, 1 print as 27, 2, 1.
    std::stable_sort(counts.begin(), counts.end(), [](const COUNT& a, const COUNT& b) {
        return a.count != b.count ? a.count > b.count : a.code < b.code;
    });
    std::string line = countText;
    if (line.empty()) {
        // Without countText the line starts with the device count, and 1 reads as "1 device" while
        // 0 reads as "0 devices".
        line = std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices");
    }
    for (size_t i = 0; i < counts.size(); ++i) {
        line += (i == 0 ? ": " : ", ") + std::to_string(counts[i].count) + " " + counts[i].text;
    }
    return line;
}
