#include "CConfigRun.h"

#include "CDeviceRows.h"
#include "CLogger.h"
#include "CNetDVSDevice.h"
#include "CProductTypeCheck.h"
#include "CProfile.h"
#include "CSignalStack.h"
#include "DeviceSearchInfo.h"
#include "NetDVSCodes.h"
#include "ProfileText.h"
#include "StringTable.h"
#include "ThreadName.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

int32_t IgnoreEvents(void*, CNetDevice*, int32_t, int32_t, const void*, int32_t)
{
    return 0;
}

using std::chrono::steady_clock;

// The second reported address first, then the first; each failure logged.
// An empty second address is no address: the first is then the only one.
CNetDVSDevice* OpenSession(const _file_cfg_info& item, const char* function,
                           CConfigRun::DEVICE_JOB& job)
{
    for (const char* ip : {item.ip2, item.ip}) {
        if (ip[0] == '\0') {
            continue;
        }
        int32_t error = 0;
        std::string reason;
        CNetDVSDevice* session = CNetDVSDevice::CreateServerObject(
            item.mac, ip, static_cast<uint16_t>(item.dataPort), &IgnoreEvents, nullptr, &error,
            job.timeouts, job.deadline, &reason);
        if (session) {
            return session;
        }
        MORAVEL_LOG_FN(2, function, "connect %s:%d failed %d, mac: %s", ip, item.dataPort, error,
                       item.mac);
        job.reason = reason;
    }
    if (job.reason.empty()) {
        job.reason = "no address";
    }
    return nullptr;
}

template <size_t N>
void CopyText(char (&to)[N], const char (&from)[N])
{
    std::memcpy(to, from, N);
    to[N - 1] = '\0';
}

} // namespace

int CConfigRun::ResultTextId(int32_t code)
{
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
    default:
        return 1016;
    }
}

std::string CConfigRun::ResultText(int32_t code)
{
    return LoadResString(ResultTextId(code));
}

struct CConfigRun::POOL
{
    std::mutex lock;
    std::vector<std::shared_ptr<_file_cfg_info>> items; // table order
    std::size_t next = 0;                               // the next item to begin
    bool stop = false;
    CConfigResultSink* sink = nullptr;
    uint32_t serial = 0;
    std::string userName;
    std::string password;
    std::chrono::milliseconds deviceTimeout{0};
    SessionTimeouts timeouts;

    // The next item to configure, or null when there is none (or the owner
    // stopped the run).
    std::shared_ptr<_file_cfg_info> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stop || next >= items.size()) {
            return nullptr;
        }
        return items[next++];
    }
};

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
    for (auto& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
}

void CConfigRun::Stop()
{
    if (m_pool) {
        std::lock_guard<std::mutex> guard(m_pool->lock);
        m_pool->stop = true;
    }
    WaitForThreads();
}

int CConfigRun::CheckRun(const CDeviceTable& table, CProfile& profile, int32_t productType)
{
    bool ticked = false;
    for (int row = 0; row < table.RowCount() && !ticked; ++row) {
        ticked = table.IsTicked(row);
    }
    if (!ticked) {
        return 1025;
    }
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
    if (productType < 0 || !profile.IsLoaded()) {
        return 1026;
    }
    if (!profile.ParseProfileConfig(productType)) {
        return 1027;
    }
    return 0;
}

void CConfigRun::RunWorker(POOL& pool)
{
    CSignalStack signalStack;
    SetCurrentThreadName("config");
    while (std::shared_ptr<_file_cfg_info> item = pool.Take()) {
        const auto began = steady_clock::now();
        auto elapsedMs = [began] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() -
                                                                         began)
                .count();
        };
        // Whatever a step throws, the device still reports once and the
        // other devices go on: an exception leaving the thread would end
        // the program.
        std::string failure;
        try {
            DEVICE_JOB job{began + pool.deviceTimeout, pool.timeouts, {}};
            const int32_t code = ConfigDevice(*item, pool.userName, pool.password, job);
            const int64_t durationMs = elapsedMs();
            MORAVEL_LOG(code == RESULT_SUCCESS ? 1 : 2, "result %d in %lld ms%s%s, mac: %s",
                        static_cast<int>(code), static_cast<long long>(durationMs),
                        job.reason.empty() ? "" : ": ", job.reason.c_str(), item->mac);
            // The payload is shared by the run; this device is done with it.
            item->payload.reset();
            pool.sink->PostConfigResult(
                {item->rowIndex, code, pool.serial, std::move(job.reason), durationMs});
            continue;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        item->payload.reset();
        MORAVEL_LOG(3, "config failed %d: %s, mac: %s", static_cast<int>(RESULT_FAILED),
                    failure.c_str(), item->mac);
        try {
            pool.sink->PostConfigResult(
                {item->rowIndex, RESULT_FAILED, pool.serial, failure, elapsedMs()});
        } catch (...) {
            MORAVEL_LOG(3, "result lost, mac: %s", item->mac);
        }
    }
}

int CConfigRun::Start(CDeviceTable& table, CProfile& profile, const std::string& userName,
                      const std::string& password)
{
    // The previous run is over, so its workers have nothing left to take.
    WaitForThreads();
    m_pool.reset();
    m_cfgList.clear();
    m_results.clear();

    ++m_runSerial;
    const CProductTypeCheck check = CProductTypeCheck::FromProfile(profile, m_productType);
    struct PLANNED
    {
        std::shared_ptr<_file_cfg_info> item;
        CProductTypeCheck::DECISION decision;
        bool isV4 = true;
    };
    // The payload depends only on the product type and the generation: build
    // each once and share it, so a large profile is deciphered once per
    // pair, not per device.
    struct BUILT
    {
        std::shared_ptr<const unsigned char[]> payload;
        int32_t length = 0;
        std::string reason; // why there is no payload
    };
    std::map<std::pair<int32_t, bool>, BUILT> built;

    // Every device's decision first, so that each product type is parsed
    // once however its devices lie in the table.
    std::vector<PLANNED> planned;
    for (int row = 0; row < table.RowCount(); ++row) {
        const DEVICE_SEARCH_INFO* record = table.Record(row);
        if (table.IsTicked(row) && record) {
            auto item = std::make_shared<_file_cfg_info>();
            item->rowIndex = row;
            CopyText(item->ip, record->ip);
            CopyText(item->ip2, record->ip2);
            item->dataPort = record->dataPort;
            item->httpPort = record->httpPort;
            CopyText(item->mac, record->mac);
            CopyText(item->softwareVer, record->softwareVer);
            PLANNED plan{
                item, check.Decide(FieldText(record->productModel, sizeof(record->productModel))),
                !CDeviceRows::IsV3Device(*record)};
            if (!plan.decision.Refused()) {
                built[{plan.decision.productType, plan.isV4}];
            }
            planned.push_back(std::move(plan));
        }
        table.SetText(row, CDeviceRows::COLUMN_RESULT, "");
    }

    // By product type, then generation: one parse per type. Without a
    // chosen type the lists of the last parse stand.
    std::optional<int32_t> parsedType;
    bool parsed = false;
    for (auto& [key, made] : built) {
        const auto [productType, isV4] = key;
        if (parsedType != productType) {
            parsedType = productType;
            parsed = productType == CProductTypeCheck::UNCHECKED ||
                     profile.ParseProfileConfig(productType);
        }
        std::unique_ptr<unsigned char[]> payload;
        if (!parsed) {
            const auto section = profile.ProductTypes().find(productType);
            made.reason = "product type " +
                          (section == profile.ProductTypes().end()
                               ? std::to_string(productType)
                               : FieldText(section->second.name, sizeof(section->second.name))) +
                          " does not parse";
        } else if (!profile.GetSendData(isV4, payload, made.length)) {
            made.reason = "payload too large";
        } else {
            made.payload = std::move(payload);
        }
    }

    std::vector<std::shared_ptr<_file_cfg_info>> toConfigure;
    std::vector<CONFIG_RESULT> refused;
    for (const PLANNED& plan : planned) {
        const auto& item = plan.item;
        m_cfgList.push_back(item);
        m_results.emplace_back();
        const BUILT* made =
            plan.decision.Refused() ? nullptr : &built.at({plan.decision.productType, plan.isV4});
        if (made && made->payload) {
            item->payload = made->payload;
            item->payloadLength = made->length;
            toConfigure.push_back(item);
        } else {
            // Never contacted; its result arrives like any other.
            const std::string& reason = made ? made->reason : plan.decision.reason;
            MORAVEL_LOG(2, "%s, mac: %s", reason.c_str(), item->mac);
            refused.push_back({item->rowIndex, made ? RESULT_CONTENT : RESULT_PRODUCT_TYPE,
                               m_runSerial, reason, 0});
        }
    }
    const int started = static_cast<int>(m_cfgList.size());
    m_running = started > 0;
    if (started == 0) {
        return 0;
    }
    // Never contacted; their results arrive like any other.
    for (auto& result : refused) {
        m_sink.PostConfigResult(result);
    }
    if (toConfigure.empty()) {
        return started;
    }

    m_pool = std::make_unique<POOL>();
    m_pool->items = std::move(toConfigure);
    m_pool->sink = &m_sink;
    m_pool->serial = m_runSerial;
    m_pool->userName = userName;
    m_pool->password = password;
    m_pool->deviceTimeout = m_deviceTimeout;
    m_pool->timeouts = m_timeouts;

    const int configured = static_cast<int>(m_pool->items.size());
    const int workers = m_jobs == 0 ? configured : std::min(m_jobs, configured);
    std::string failure;
    for (int i = 0; i < workers; ++i) {
        try {
            POOL* pool = m_pool.get();
            m_workers.push_back(m_threadFactory([pool] { RunWorker(*pool); }));
        } catch (const std::exception& e) {
            // Thread or memory limits: the workers made so far carry the run.
            failure = e.what();
            MORAVEL_LOG(3, "only %d of %d configuration threads could be made: %s",
                        static_cast<int>(m_workers.size()), workers, failure.c_str());
            break;
        }
    }
    if (m_workers.empty()) {
        // No thread at all: every device gets its result from here.
        while (std::shared_ptr<_file_cfg_info> item = m_pool->Take()) {
            std::string reason = "no configuration thread: " + failure;
            MORAVEL_LOG(3, "config failed %d, mac: %s", static_cast<int>(RESULT_FAILED), item->mac);
            m_sink.PostConfigResult({item->rowIndex, RESULT_FAILED, m_runSerial, reason, 0});
        }
    }
    return started;
}

bool CConfigRun::RunComplete() const
{
    for (const auto& result : m_results) {
        if (!result) {
            return false;
        }
    }
    return true;
}

bool CConfigRun::OnConfigResult(CDeviceTable& table, const CONFIG_RESULT& result)
{
    if (result.run != m_runSerial) {
        return false;
    }
    // The last item with this row index names the device.
    for (size_t i = m_cfgList.size(); i-- > 0;) {
        if (m_cfgList[i]->rowIndex != result.rowIndex) {
            continue;
        }
        m_results[i] = result;
        std::string text = ResultText(result.code);
        for (int row = 0; row < table.RowCount(); ++row) {
            const DEVICE_SEARCH_INFO* record = table.Record(row);
            if (record && std::memcmp(record->mac, m_cfgList[i]->mac, sizeof(record->mac)) == 0) {
                table.SetText(row, CDeviceRows::COLUMN_RESULT, text);
            }
        }
        break;
    }
    if (m_running && RunComplete()) {
        m_running = false;
        return true;
    }
    return false;
}

int32_t CConfigRun::ConfigDevice(const _file_cfg_info& item, const std::string& userName,
                                 const std::string& password, DEVICE_JOB& job)
{
    if (!item.payload) {
        // Start never hands out such an item; a caller of its own might.
        MORAVEL_LOG(3, "config failed %d, mac: %s", static_cast<int>(RESULT_FAILED), item.mac);
        job.reason = "no payload";
        return RESULT_FAILED;
    }
    if (item.softwareVer[0] == '3') {
        return SetV3Content(item, job);
    }
    return SendAPIRequest(item, userName, password, job);
}

int32_t CConfigRun::SetV3Content(const _file_cfg_info& item, DEVICE_JOB& job)
{
    const char* function = "CMoravelDlg::SetV3Content";
    MORAVEL_LOG_FN(1, function, "start config, mac: %s", item.mac);
    CNetDVSDevice* session = OpenSession(item, function, job);
    if (!session) {
        return RESULT_DISCONNECTED;
    }
    uint32_t reply = 0;
    int code = session->ImportConfig(item.payload.get(), static_cast<uint32_t>(item.payloadLength),
                                     &reply);
    job.reason = session->FailureReason();
    session->Release();
    if (code == NetDVS::OK) {
        MORAVEL_LOG_FN(1, function, "config succeed %d, mac: %s", static_cast<int>(reply),
                       item.mac);
        job.reason.clear();
        return RESULT_SUCCESS;
    }
    MORAVEL_LOG_FN(3, function, "config failed %d, mac: %s", code, item.mac);
    if (job.reason.empty()) {
        job.reason = "import failed " + std::to_string(code);
    }
    return code == NetDVS::NO_ANSWER ? RESULT_DISCONNECTED : RESULT_IMPORT_FAILED;
}

int32_t CConfigRun::SendAPIRequest(const _file_cfg_info& item, const std::string& userName,
                                   const std::string& password, DEVICE_JOB& job)
{
    const char* function = "CMoravelDlg::SendAPIRequest";
    MORAVEL_LOG_FN(1, function, "start config, mac: %s", item.mac);
    CNetDVSDevice* session = OpenSession(item, function, job);
    if (!session) {
        return RESULT_DISCONNECTED;
    }
    DEVICE_LOGIN_INFO info{};
    int login = session->LogIn(userName.c_str(), password.c_str(), &info, 0);
    if (login != NetDVS::OK) {
        MORAVEL_LOG_FN(3, function, "login failed %d, mac: %s", login, item.mac);
        job.reason = session->FailureReason();
        session->Release();
        if (job.reason.empty()) {
            job.reason = "login failed " + std::to_string(login);
        }
        // Only the device's refusals mean a wrong name or password.
        if (login == NetDVS::NO_ANSWER) {
            return RESULT_DISCONNECTED;
        }
        return login == NetDVS::UNSUPPORTED ? RESULT_FAILED : RESULT_LOGIN_WRONG;
    }
    int status =
        session->ConfigAPISet(item.payload.get(), static_cast<uint32_t>(item.payloadLength));
    job.reason = session->FailureReason();
    session->Release();
    if (status == NetDVS::HTTP_OK) {
        MORAVEL_LOG_FN(1, function, "config succeed, mac: %s", item.mac);
        job.reason.clear();
        return RESULT_SUCCESS;
    }
    MORAVEL_LOG_FN(3, function, "config failed %d, mac: %s", status, item.mac);
    if (job.reason.empty()) {
        job.reason = "status " + std::to_string(status);
    }
    return RESULT_FAILED;
}
