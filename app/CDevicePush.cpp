/*
 * Pushes one item's configuration payload to a device and maps each outcome to a RunResult code,
 * leaving an English reason in the job on failure. ConfigDevice picks the path from the first
 * character of the software version. Both paths open a session through OpenSession, which tries
 * the second address before the first, under the job's shared deadline and abort descriptor. Each
 * path copies the session's failure reason before Release and clears it on success.
 */
#include "CDevicePush.h"

#include "CLogger.h"
#include "CNetDVSDevice.h"
#include "NetDVSCodes.h"

#include <poll.h>

namespace {

// Event callback given to every session; it discards all events and returns 0.
int32_t IgnoreEvents(void*, CNetDevice*, int32_t, int32_t, const void*, int32_t)
{
    return 0;
}

// How long a job waits before it tries again for a descriptor the station
// did not have.
constexpr std::chrono::milliseconds DESCRIPTOR_RETRY{100};

// Sleeps for span or until the run is abandoned; true when abandoned.
bool SleepUnlessAborted(std::chrono::milliseconds span, int abortFd)
{
    pollfd entry{abortFd, POLLIN, 0};
    // With no abort descriptor, poll gets no entries and just sleeps, returning 0. With a
    // descriptor, any readiness before the span ends counts as abandoned.
    return poll(&entry, abortFd >= 0 ? 1 : 0, int(span.count())) > 0;
}

// The second reported address first, then the first; each failure logged.
// An empty second address is no address: the first is then the only one.
// A station short of descriptors is waited out (until the deadline), never
// counted against the device.
CNetDVSDevice* OpenSession(const _file_cfg_info& item, const char* function,
                           CDevicePush::DEVICE_JOB& job)
{
    for (const char* ip : {item.ip2, item.ip}) {
        if (ip[0] == '\0') {
            continue;
        }
        // A retry happens only when the station reports NO_DESCRIPTORS, another 100 ms wait still
        // ends before the deadline, and the run has not been abandoned. Any other failure moves on
        // to the next address.
        for (;;) {
            int32_t error = 0;
            std::string reason;
            CNetDVSDevice* session = CNetDVSDevice::CreateServerObject(
                item.mac, ip, static_cast<uint16_t>(item.dataPort), &IgnoreEvents, nullptr, &error,
                job.timeouts, job.deadline, &reason, job.abortFd);
            if (session) {
                return session;
            }
            if (error == NetDVS::NO_DESCRIPTORS &&
                std::chrono::steady_clock::now() + DESCRIPTOR_RETRY < job.deadline &&
                !SleepUnlessAborted(DESCRIPTOR_RETRY, job.abortFd)) {
                continue;
            }
            MORAVEL_LOG_FN(2, function, "connect %s:%d failed %d, mac: %s", ip, item.dataPort,
                           error, item.mac);
            // Each failure overwrites the reason, so after every attempt fails it holds the reason
            // of the last address tried.
            job.reason = reason;
            break;
        }
    }
    // Reached with no reason when both addresses are empty, or when the failing attempt gave an
    // empty reason.
    if (job.reason.empty()) {
        job.reason = "no address";
    }
    return nullptr;
}

} // namespace

RunResult::Code CDevicePush::ConfigDevice(const _file_cfg_info& item, const std::string& userName,
                                          const std::string& password, DEVICE_JOB& job)
{
    if (!item.payload) {
        // Start never hands out such an item; a caller of its own might.
        MORAVEL_LOG(3, "config failed %d, mac: %s", static_cast<int>(RunResult::FAILED), item.mac);
        job.reason = "no payload";
        return RunResult::FAILED;
    }
    // Only a version starting with '3' takes the import path. Every other version, including an
    // empty one, is sent as an API request.
    if (item.softwareVer[0] == '3') {
        return SetV3Content(item, job);
    }
    return SendAPIRequest(item, userName, password, job);
}

RunResult::Code CDevicePush::SetV3Content(const _file_cfg_info& item, DEVICE_JOB& job)
{
    const char* function = "CMoravelDlg::SetV3Content";
    MORAVEL_LOG_FN(1, function, "start config, mac: %s", item.mac);
    CNetDVSDevice* session = OpenSession(item, function, job);
    if (!session) {
        return RunResult::DISCONNECTED;
    }
    uint32_t reply = 0;
    int code = session->ImportConfig(item.payload.get(), static_cast<uint32_t>(item.payloadLength),
                                     &reply);
    // The reason is read before Release, which ends the session.
    job.reason = session->FailureReason();
    session->Release();
    if (code == NetDVS::OK) {
        MORAVEL_LOG_FN(1, function, "config succeed %d, mac: %s", static_cast<int>(reply),
                       item.mac);
        job.reason.clear();
        return RunResult::SUCCESS;
    }
    MORAVEL_LOG_FN(3, function, "config failed %d, mac: %s", code, item.mac);
    if (job.reason.empty()) {
        job.reason = "import failed " + std::to_string(code);
    }
    // Only NO_ANSWER counts as a lost connection; every other import code is a v3 failure.
    return code == NetDVS::NO_ANSWER ? RunResult::DISCONNECTED : RunResult::FAILED_V3;
}

RunResult::Code CDevicePush::SendAPIRequest(const _file_cfg_info& item, const std::string& userName,
                                            const std::string& password, DEVICE_JOB& job)
{
    const char* function = "CMoravelDlg::SendAPIRequest";
    MORAVEL_LOG_FN(1, function, "start config, mac: %s", item.mac);
    CNetDVSDevice* session = OpenSession(item, function, job);
    if (!session) {
        return RunResult::DISCONNECTED;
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
            return RunResult::DISCONNECTED;
        }
        // UNSUPPORTED is a plain failure; any other refusal is reported as wrong credentials.
        return login == NetDVS::UNSUPPORTED ? RunResult::FAILED : RunResult::LOGIN_WRONG;
    }
    int status =
        session->ConfigAPISet(item.payload.get(), static_cast<uint32_t>(item.payloadLength));
    job.reason = session->FailureReason();
    session->Release();
    // Only HTTP_OK succeeds; every other status is a failure.
    if (status == NetDVS::HTTP_OK) {
        MORAVEL_LOG_FN(1, function, "config succeed, mac: %s", item.mac);
        job.reason.clear();
        return RunResult::SUCCESS;
    }
    MORAVEL_LOG_FN(3, function, "config failed %d, mac: %s", status, item.mac);
    if (job.reason.empty()) {
        job.reason = "status " + std::to_string(status);
    }
    return RunResult::FAILED;
}
