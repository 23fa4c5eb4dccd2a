#include "CConfigRun.h"

#include "CDeviceRows.h"
#include "CLogger.h"
#include "CNetDVSDevice.h"
#include "CProfile.h"
#include "DeviceSearchInfo.h"
#include "StringTable.h"
#include "ThreadName.h"

#include <cstring>

namespace {

int32_t IgnoreEvents(void*, CNetDevice*, int32_t, int32_t, const void*, int32_t)
{
    return 0;
}

// The second reported address first, then the first; each failure logged.
CNetDVSDevice* OpenSession(const _file_cfg_info& item, const char* function)
{
    for (const char* ip : {item.ip2, item.ip}) {
        int32_t error = 0;
        CNetDVSDevice* session = CNetDVSDevice::CreateServerObject(
            item.mac, ip, static_cast<uint16_t>(item.dataPort), &IgnoreEvents, nullptr, &error,
            CConfigRun::kConnectTimeoutMs);
        if (session) {
            return session;
        }
        MORAVEL_LOG_FN(2, function, "connect %s:%d failed %d, mac: %s", ip, item.dataPort, error,
                       item.mac);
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
    case 0:
        return 1011;
    case 1:
        return 1013;
    case 2:
        return 1014;
    case 4:
        return 1015;
    case 6:
        return 1030;
    default:
        return 1016;
    }
}

std::string CConfigRun::ResultText(int32_t code)
{
    return LoadResString(ResultTextId(code));
}

CConfigRun::CConfigRun(CConfigResultSink& sink) : m_sink(sink) {}

CConfigRun::~CConfigRun()
{
    WaitForThreads();
}

void CConfigRun::WaitForThreads()
{
    for (auto& worker : m_workers) {
        worker.thread.join();
    }
    m_workers.clear();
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
    if (productType < 0 || !profile.IsLoaded()) {
        return 1026;
    }
    if (!profile.ParseProfileConfig(productType)) {
        return 1027;
    }
    return 0;
}

void CConfigRun::ReapFinishedThreads()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

int CConfigRun::Start(CDeviceTable& table, const CProfile& profile, const std::string& userName,
                      const std::string& password)
{
    // A thread of the previous run whose row went away may still hold its
    // item: the shared pointer keeps it alive until that thread ends.
    ReapFinishedThreads();
    m_cfgList.clear();
    m_hasResult.clear();

    ++m_runSerial;
    // The payload depends only on the generation: build each once and share
    // it, so a large profile is deciphered twice per run, not per device.
    std::shared_ptr<const unsigned char[]> built[2];
    int32_t builtLength[2] = {0, 0};
    bool tried[2] = {false, false};

    int started = 0;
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
            int isV4 = CDeviceRows::IsV3Device(*record) ? 0 : 1;
            if (!tried[isV4]) {
                tried[isV4] = true;
                std::unique_ptr<unsigned char[]> payload;
                if (profile.GetSendData(isV4 != 0, payload, builtLength[isV4])) {
                    built[isV4] = std::move(payload);
                }
            }
            item->payload = built[isV4];
            item->payloadLength = built[isV4] ? builtLength[isV4] : 0;

            auto done = std::make_shared<std::atomic<bool>>(false);
            CConfigResultSink* sink = &m_sink;
            uint32_t serial = m_runSerial;
            std::thread thread([item, done, userName, password, sink, serial] {
                SetCurrentThreadName("config");
                int32_t code = ConfigDevice(*item, userName, password);
                item->payload.reset();
                sink->PostConfigResult({item->rowIndex, code, serial});
                *done = true;
            });
            m_workers.push_back({std::move(thread), done});
            m_cfgList.push_back(item);
            m_hasResult.push_back(false);
            ++started;
        }
        table.SetText(row, CDeviceRows::COLUMN_RESULT, "");
    }
    m_running = started > 0;
    return started;
}

bool CConfigRun::RunComplete(const CDeviceTable& table) const
{
    for (size_t i = 0; i < m_cfgList.size(); ++i) {
        if (!m_hasResult[i] && CDeviceRows::FindRowByMac(table, m_cfgList[i]->mac) >= 0) {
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
    const int32_t rowIndex = result.rowIndex;
    const int32_t code = result.code;
    // The last item with this row index names the device.
    for (size_t i = m_cfgList.size(); i-- > 0;) {
        if (m_cfgList[i]->rowIndex != rowIndex) {
            continue;
        }
        m_hasResult[i] = true;
        std::string text = ResultText(code);
        for (int row = 0; row < table.RowCount(); ++row) {
            const DEVICE_SEARCH_INFO* record = table.Record(row);
            if (record && std::memcmp(record->mac, m_cfgList[i]->mac, sizeof(record->mac)) == 0) {
                table.SetText(row, CDeviceRows::COLUMN_RESULT, text);
            }
        }
        break;
    }
    if (m_running && RunComplete(table)) {
        m_running = false;
        return true;
    }
    return false;
}

int32_t CConfigRun::ConfigDevice(const _file_cfg_info& item, const std::string& userName,
                                 const std::string& password)
{
    if (!item.payload) {
        // No payload could be built (a profile too large to assemble).
        MORAVEL_LOG(3, "config failed %d, mac: %s", -1, item.mac);
        return -1;
    }
    if (item.softwareVer[0] == '3') {
        return SetV3Content(item);
    }
    return SendAPIRequest(item, userName, password);
}

int32_t CConfigRun::SetV3Content(const _file_cfg_info& item)
{
    const char* function = "CMoravelDlg::SetV3Content";
    MORAVEL_LOG_FN(1, function, "start config, mac: %s", item.mac);
    CNetDVSDevice* session = OpenSession(item, function);
    if (!session) {
        return RESULT_DISCONNECTED;
    }
    uint32_t reply = 0;
    int code = session->ImportConfig(item.payload.get(), static_cast<uint32_t>(item.payloadLength),
                                     &reply);
    session->Release();
    if (code == 0) {
        MORAVEL_LOG_FN(1, function, "config succeed %d, mac: %s", static_cast<int>(reply),
                       item.mac);
        return RESULT_SUCCESS;
    }
    MORAVEL_LOG_FN(3, function, "config failed %d, mac: %s", code, item.mac);
    return code == 4 ? RESULT_DISCONNECTED : 3;
}

int32_t CConfigRun::SendAPIRequest(const _file_cfg_info& item, const std::string& userName,
                                   const std::string& password)
{
    const char* function = "CMoravelDlg::SendAPIRequest";
    MORAVEL_LOG_FN(1, function, "start config, mac: %s", item.mac);
    CNetDVSDevice* session = OpenSession(item, function);
    if (!session) {
        return RESULT_DISCONNECTED;
    }
    DEVICE_LOGIN_INFO info{};
    int login = session->LogIn(userName.c_str(), password.c_str(), &info, 0);
    if (login != 0) {
        MORAVEL_LOG_FN(3, function, "login failed %d, mac: %s", login, item.mac);
        session->Release();
        // Only the device's refusals mean a wrong name or password.
        if (login == 4) {
            return RESULT_DISCONNECTED;
        }
        return login == 11 ? -1 : RESULT_LOGIN_WRONG;
    }
    int status =
        session->ConfigAPISet(item.payload.get(), static_cast<uint32_t>(item.payloadLength));
    session->Release();
    if (status == 200) {
        MORAVEL_LOG_FN(1, function, "config succeed, mac: %s", item.mac);
        return RESULT_SUCCESS;
    }
    MORAVEL_LOG_FN(3, function, "config failed %d, mac: %s", status, item.mac);
    return -1;
}
