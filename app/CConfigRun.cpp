/*
 * Drives configuration runs by planning one item per device through CRunPlan, handing the items to
 * a CWorkerPool, and keeping the results by slot. Plan, or Open followed by Add, fills m_cfgList,
 * m_results, m_toStart and m_refused. Launch then posts the refusals and gives the rest to the
 * pool, which it creates on first use with the jobs capped by JobsCap. Each result comes back
 * through OnConfigResult, which counts it once per slot and ends the run when every slot has
 * reported and the run is closed. m_runSerial, raised by each ResetRun, tells results of earlier
 * runs apart.
 */
#include "CConfigRun.h"

#include "CDeviceRows.h"
#include "CLogger.h"
#include "CProductTypeCheck.h"
#include "CProfile.h"
#include "CRunPlan.h"
#include "CWorkerPool.h"
#include "DeviceSearchInfo.h"
#include "OpenFilesLimit.h"
#include "ProfileText.h"
#include "StringTable.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

int CConfigRun::ResultTextId(int32_t code)
{
    // Codes not listed here, the abandoned result among them, all show text 1016.
    switch (code) {
    case RESULT_SUCCESS:
        return 1011;
    case RESULT_PRODUCT_TYPE:
        return 1013;
    case RESULT_CONTENT:
        return 1014;
    case RESULT_DISCONNECTED:
        return 1015;
    case RESULT_LOGIN_WRONG:
        return 1030;
    case RESULT_NOT_STARTED:
        return 1047;
    default:
        return 1016;
    }
}

std::string CConfigRun::ResultText(int32_t code)
{
    return LoadResString(ResultTextId(code));
}

// The default factory starts a plain std::thread running the body; SetThreadFactory replaces it
// for pools made later.
CConfigRun::CConfigRun(CConfigResultSink& sink)
    : m_sink(sink),
      m_threadFactory([](std::function<void()> body) { return std::thread(std::move(body)); })
{}

CConfigRun::~CConfigRun()
{
    Stop();
}

void CConfigRun::WaitForThreads()
{
    if (m_pool) {
        m_pool->Join();
    }
}

void CConfigRun::Stop()
{
    // The items Close hands back are discarded here, so devices not begun post nothing and the
    // join waits only for those already begun.
    if (m_pool) {
        m_pool->Close();
    }
    WaitForThreads();
}

int CConfigRun::Workers() const
{
    return m_pool ? m_pool->Workers() : 0;
}

int CConfigRun::RequestStop()
{
    if (!m_running) {
        return 0;
    }
    m_stopRequested = true;
    m_open = false;
    if (!m_pool) {
        return 0;
    }
    // Closing the pool hands back the items no worker took. Each one has its payload released and
    // a NOT_STARTED result posted, carrying its slot so that OnConfigResult counts it.
    for (const auto& item : m_pool->Close()) {
        item->payload.reset();
        MORAVEL_LOG(2, "%s, mac: %s", NOT_STARTED_REASON, item->mac);
        m_sink.PostConfigResult({item->rowIndex,
                                 RESULT_NOT_STARTED,
                                 m_runSerial,
                                 NOT_STARTED_REASON,
                                 0,
                                 {},
                                 item->slot});
    }
    return InFlight();
}

void CConfigRun::Abandon()
{
    RequestStop();
    // RequestStop leaves m_running unchanged, so the jobs are cut off only while a run is going
    // on.
    if (m_pool && m_running) {
        MORAVEL_LOG(2, "run abandoned with %d devices being configured", InFlight());
        m_pool->Abandon();
    }
}

int CConfigRun::InFlight() const
{
    return m_pool ? m_pool->InFlight() : 0;
}

int CConfigRun::JobsCap()
{
    const uint64_t limit = OpenFilesLimit();
    if (limit == 0) {
        return 0;
    }
    // Left for the program itself: standard streams, logs, the journal and
    // its fallback, the search, reports. A job holds its socket and its
    // link's event, and a moment of overlap while it retries.
    constexpr uint64_t RESERVED = 48;
    constexpr uint64_t PER_JOB = 3;
    // A limit of 0 from OpenFilesLimit, or one of at least 48 + 300000, counts as no limit.
    if (limit >= RESERVED + PER_JOB * 100000) {
        return 0;
    }
    // Example: a limit of 1024 gives (1024 - 48) / 3 = 325 jobs; a limit of 40, below the reserve,
    // still gives 1.
    return int(std::max<uint64_t>(1, limit > RESERVED ? (limit - RESERVED) / PER_JOB : 1));
}

int CConfigRun::CheckRun(const CDeviceTable& table, CProfile& profile, int32_t productType)
{
    bool ticked = false;
    // Stops at the first ticked row.
    for (int row = 0; row < table.RowCount() && !ticked; ++row) {
        ticked = table.IsTicked(row);
    }
    if (!ticked) {
        return 1025;
    }
    return CheckProfile(table, profile, productType);
}

int CConfigRun::CheckProfile(const CDeviceTable& table, CProfile& profile, int32_t productType)
{
    if (productType == CProductTypeCheck::AUTO) {
        if (!profile.IsLoaded() || profile.ProductTypes().empty()) {
            return 1026;
        }
        // Every type a ticked device will get, each parsed once; refused
        // devices need none.
        CProductTypeCheck check = CProductTypeCheck::FromProfile(profile, productType);
        std::set<int32_t> types;
        for (int row = 0; row < table.RowCount(); ++row) {
            const DEVICE_SEARCH_INFO* record = table.Record(row);
            // Rows that are unticked or have no record add no type, so an empty set passes with 0.
            if (!table.IsTicked(row) || !record) {
                continue;
            }
            auto decision =
                check.Decide(FieldText(record->productModel, sizeof(record->productModel)));
            if (!decision.Refused()) {
                types.insert(decision.productType);
            }
        }
        for (int32_t type : types) {
            if (!profile.ParseProfileConfig(type)) {
                return 1027;
            }
        }
        return 0;
    }
    // AUTO is handled above, so this test only sees a fixed type or none (negative).
    if (productType < 0 || !profile.IsLoaded()) {
        return 1026;
    }
    if (!profile.ParseProfileConfig(productType)) {
        return 1027;
    }
    return 0;
}

int CConfigRun::Start(CDeviceTable& table, CProfile& profile, const std::string& userName,
                      const std::string& password)
{
    const int started = Plan(table, profile, userName, password);
    // Launch runs even when Plan started nothing, so the refused devices still post their results.
    Launch();
    return started;
}

void CConfigRun::ResetRun()
{
    // The previous run is over, so its workers have nothing left to take.
    WaitForThreads();
    m_pool.reset();
    m_plan.reset();
    m_cfgList.clear();
    m_results.clear();
    m_refused.clear();
    m_toStart.clear();
    m_staged.clear();
    m_reported = 0;
    m_stopRequested = false;
    m_open = false;
    // The new serial makes OnConfigResult ignore results of the old run that are still queued in
    // the sink.
    ++m_runSerial;
}

void CConfigRun::Open(CProfile& profile, const std::string& userName, const std::string& password)
{
    ResetRun();
    m_plan = std::make_unique<CRunPlan>(profile, m_productType);
    m_userName = userName;
    m_password = password;
    m_running = true;
    m_open = true;
}

int CConfigRun::Plan(CDeviceTable& table, CProfile& profile, const std::string& userName,
                     const std::string& password)
{
    Open(profile, userName, password);
    // Closed to additions at once, so OnConfigResult can end the run as soon as every result is
    // in.
    m_open = false;
    std::vector<int> rows;
    for (int row = 0; row < table.RowCount(); ++row) {
        if (table.IsTicked(row) && table.Record(row)) {
            rows.push_back(row);
        }
        // Every row's result is cleared, ticked or not.
        table.SetText(row, CDeviceRows::COLUMN_RESULT, "");
    }
    PlanRows(table, rows);
    const int started = static_cast<int>(m_cfgList.size());
    // The count includes refused devices, since they are in m_cfgList too.
    m_running = started > 0;
    return started;
}

std::vector<int32_t> CConfigRun::Add(const CDeviceTable& table, const std::vector<int>& rows)
{
    // Only an open run takes devices; after Close or Plan nothing is added.
    if (!m_open) {
        return {};
    }
    return PlanRows(table, rows);
}

std::vector<int32_t> CConfigRun::PlanRows(const CDeviceTable& table, const std::vector<int>& rows)
{
    std::vector<std::pair<int32_t, const DEVICE_SEARCH_INFO*>> devices;
    for (int row : rows) {
        if (const DEVICE_SEARCH_INFO* record = table.Record(row)) {
            devices.emplace_back(row, record);
        }
    }
    std::vector<int32_t> slots;
    for (auto& planned : m_plan->PlanDevices(devices)) {
        const auto& item = planned.item;
        // A slot is the item's index in m_cfgList and m_results, which grow together, so it stays
        // valid until the next ResetRun.
        item->slot = static_cast<int32_t>(m_cfgList.size());
        m_cfgList.push_back(item);
        m_results.emplace_back();
        slots.push_back(item->slot);
        m_staged.push_back(item->slot);
        if (planned.refusal == CRunPlan::REFUSAL::NONE) {
            m_toStart.push_back(item);
            continue;
        }
        // Never contacted; its result arrives like any other.
        MORAVEL_LOG(2, "%s, mac: %s", planned.reason.c_str(), item->mac);
        m_refused.push_back(
            {item->rowIndex,
             planned.refusal == CRunPlan::REFUSAL::CONTENT ? RESULT_CONTENT : RESULT_PRODUCT_TYPE,
             m_runSerial,
             planned.reason,
             0,
             {},
             item->slot});
    }
    return slots;
}

void CConfigRun::Launch()
{
    // Everything staged is either posted or handed to the pool below.
    m_staged.clear();
    // Never contacted; their results arrive like any other.
    for (auto& result : std::exchange(m_refused, {})) {
        m_sink.PostConfigResult(result);
    }
    auto items = std::exchange(m_toStart, {});
    if (items.empty()) {
        return;
    }
    // The pool is made once per run, on the first Launch with something to start; later Launches
    // of an open run add to it and keep its settings.
    if (!m_pool) {
        const int cap = JobsCap();
        m_effectiveJobs = m_jobs;
        // Example: jobs 256 with a cap of 325 stays 256; jobs 0 (no limit) with the same cap
        // becomes 325.
        if (cap > 0 && (m_effectiveJobs == 0 || m_effectiveJobs > cap)) {
            m_effectiveJobs = cap;
        }
        CWorkerPool::SETTINGS settings;
        settings.jobs = m_effectiveJobs;
        settings.userName = m_userName;
        settings.password = m_password;
        settings.deviceTimeout = m_deviceTimeout;
        settings.timeouts = m_timeouts;
        settings.serial = m_runSerial;
        m_pool = std::make_unique<CWorkerPool>(m_sink, std::move(settings), m_threadFactory);
    }
    m_pool->Add(items);
}

bool CConfigRun::Close()
{
    m_open = false;
    // OnConfigResult never ends an open run, so a run whose results all came in before Close ends
    // here.
    if (m_running && RunComplete()) {
        m_running = false;
    }
    return !m_running;
}

bool CConfigRun::RunComplete() const
{
    return m_reported == static_cast<int>(m_cfgList.size());
}

bool CConfigRun::OnConfigResult(CDeviceTable& table, const CONFIG_RESULT& result)
{
    if (result.run != m_runSerial) {
        return false;
    }
    // The slot names the item; without one, the last item with the row index.
    std::optional<size_t> index;
    // A slot outside the list falls back to the search by row index.
    if (result.slot >= 0 && size_t(result.slot) < m_cfgList.size()) {
        index = size_t(result.slot);
    } else {
        for (size_t i = m_cfgList.size(); i-- > 0;) {
            if (m_cfgList[i]->rowIndex == result.rowIndex) {
                index = i;
                break;
            }
        }
    }
    // A second result for a slot is ignored, so m_reported counts each device once.
    if (index && !m_results[*index]) {
        m_results[*index] = result;
        ++m_reported;
        std::string text = ResultText(result.code);
        // Every row showing the item's MAC gets the text; a device no longer in the table is still
        // counted.
        for (int row = 0; row < table.RowCount(); ++row) {
            const DEVICE_SEARCH_INFO* record = table.Record(row);
            if (record &&
                std::memcmp(record->mac, m_cfgList[*index]->mac, sizeof(record->mac)) == 0) {
                table.SetText(row, CDeviceRows::COLUMN_RESULT, text);
            }
        }
    }
    // Only a run closed to additions ends, so an open run whose current devices have all reported
    // keeps running.
    if (m_running && !m_open && RunComplete()) {
        m_running = false;
        return true;
    }
    return false;
}
