/*
 * Opens one TCP session to a camera and reads its hello message. It builds the command frames that
 * go out over a CSWL_TCPLink and hands each frame the link delivers to ProcRecvCmd. The creator
 * owns the connector and the link, and the destructor frees them. A request marks itself
 * outstanding by resetting m_statusEvent, and the destructor waits on that event before tearing
 * down. Frames and link-lost notices arrive on the link's threads through OnRecvFrame. They update
 * the request and link state under m_requestLock and m_statusLock, and they reach the owner only
 * through NotifyOwner.
 */
#include "CNetDVSDevice.h"

#include "AdapterAddress.h"
#include "CLogger.h"
#include "CSWL_ConnectProc.h"
#include "CSWL_TCPLink.h"
#include "MacText.h"
#include "PUB_Thread.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>

// Each failure path frees what was made before it, in reverse order. The hello is read as raw
// bytes before any framed traffic, with the unclamped timeoutMs. For example, 3000000000 ms
// becomes INT_MAX for the connect but stays as it is for the read.
CNetDVSDevice* CNetDVSDevice::CreateServerObject(const char* mac, const char* ip, uint16_t port,
                                                 DeviceEventCallback callback, void* user,
                                                 int32_t* error, uint32_t timeoutMs)
{
    int32_t ignored = 0;
    // Binding a reference lets every path set the result without checking whether the caller
    // passed an error pointer.
    int32_t& result = error ? *error : ignored;
    const char* macText = mac ? mac : "";
    int timeout = timeoutMs > INT_MAX ? INT_MAX : int(timeoutMs);

    CSWL_ConnectProc* connect = CSWL_ConnectProc::Create(ip ? ip : "", port);
    if (!connect) {
        result = NetDVS::kNoMemory;
        return nullptr;
    }
    SWL_SOCKET sock = connect->ConnectSynEx(timeout);
    if (sock == SWL_INVALID_SOCKET) {
        MORAVEL_LOG(3, "connect failed %d, mac: %s", SWL_GetLastError(), macText);
        result = NetDVS::kGaveUp;
        delete connect;
        return nullptr;
    }
    CSWL_TCPLink* link = CSWL_TCPLink::Create(sock);
    if (!link) {
        SWL_CloseSocket(sock); // not handed over: still ours
        result = NetDVS::kNoMemory;
        delete connect;
        return nullptr;
    }
    uint8_t hello[sizeof(DEVICE_HELLO)] = {};
    int received = link->RecvRawData(hello, sizeof(hello), timeoutMs);
    // A time-out, a closed peer and a broken socket all end here as kGaveUp, because RecvRawData
    // returns non-zero for each of them.
    if (received != 0) {
        MORAVEL_LOG(3, "recv failed %d, mac: %s", received, macText);
        result = NetDVS::kGaveUp;
        link->Destroy();
        delete connect;
        return nullptr;
    }
    DEVICE_HELLO parsed;
    std::memcpy(&parsed, hello, sizeof(parsed));
    // Only generation 3 is accepted; the error code tells the caller which side of 3 the device is
    // on.
    if (parsed.generation != 3) {
        MORAVEL_LOG(2, "unsupported device %d, mac: %s", int(parsed.generation), macText);
        result = parsed.generation < 3 ? NetDVS::kGenerationTooOld : NetDVS::kGenerationTooNew;
        link->Destroy();
        delete connect;
        return nullptr;
    }
    // The nothrow form turns an allocation failure into kNoMemory instead of an exception.
    auto* session = new (std::nothrow) CNetDVSDevice(macText, connect, link, callback, user);
    if (!session) {
        result = NetDVS::kNoMemory;
        link->Destroy();
        delete connect;
        return nullptr;
    }
    session->m_hello = parsed;
    // The result is not checked, so a failed lookup can leave m_localMac at its zero start.
    session->GetMacAddr(link->GetSocket(), session->m_localMac);
    result = 0;
    return session;
}

// The session takes ownership of connect and link. No link thread is started here, and no link
// callback is registered here.
CNetDVSDevice::CNetDVSDevice(const char* mac, CSWL_ConnectProc* connect, CSWL_TCPLink* link,
                             DeviceEventCallback callback, void* user)
    : m_mac(mac), m_connect(connect), m_link(link), m_callback(callback), m_user(user)
{
    PUB_InitLock(&m_requestLock);
    PUB_InitLock(&m_statusLock);
    PUB_InitLock(&m_streamLock);
    PUB_InitLock(&m_queryLock);
    std::memset(m_channelValues, 128, sizeof(m_channelValues));
}

// Resources are released in this order: first wait for any outstanding request to finish, then
// stop the link and its threads, then free the connector. The locks are destroyed last because
// link threads may take them until Destroy returns.
CNetDVSDevice::~CNetDVSDevice()
{
    m_releasing = true;
    m_statusEvent.Wait(CEvent::INFINITE_WAIT);
    // The link's threads may still call OnRecvFrame until Destroy returns;
    // every member stays valid until then.
    if (m_link) {
        m_link->Destroy();
        m_link = nullptr;
    }
    delete m_connect;
    PUB_DestroyLock(&m_queryLock);
    PUB_DestroyLock(&m_streamLock);
    PUB_DestroyLock(&m_statusLock);
    PUB_DestroyLock(&m_requestLock);
}

// m_releasing is set before the delete so that a frame or break arriving during the destructor is
// not reported to the owner.
void CNetDVSDevice::Release()
{
    m_releasing = true;
    delete this;
}

int CNetDVSDevice::GetLinkStatus()
{
    // m_linkStatus is written by HandleLinkLost on a link thread, so it is read under the same
    // lock.
    PUB_AutoLock guard(&m_statusLock);
    return m_linkStatus;
}

// Finds the local IPv4 address of the connected socket, turns it into text and looks up the
// hardware address of the adapter that holds it. A socket whose local address is not IPv4 gives
// false.
bool CNetDVSDevice::GetMacAddr(int sock, uint8_t out[8])
{
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        MORAVEL_LOG(2, "getsockname failed %d, mac: %s", SWL_GetLastError(), m_mac.c_str());
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (local.sin_family != AF_INET || !inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text))) {
        return false;
    }
    if (!GetAdapterHardwareAddress(text, out)) {
        return false;
    }
    MORAVEL_LOG(1, "localMac: %s, mac: %s", FormatMac(out, ':', 0).c_str(), m_mac.c_str());
    return true;
}

std::string CNetDVSDevice::SessionKeyText() const
{
    // 17 = sixteen digits and the terminator; N is below 2^24.
    char text[17];
    // The nonce is zero-padded to sixteen digits, so a nonce of 5 gives "0000000000000005".
    std::snprintf(text, sizeof(text), "%016d", int(HelloNonce(m_hello)));
    return text;
}

int CNetDVSDevice::SendCommand(uint32_t command, uint32_t length, const void* payload,
                               uint32_t param)
{
    // This keeps header plus payload within an int for SendBuff. A length within
    // sizeof(CMD_HEADER) of INT_MAX is refused as kNoMemory.
    if (length > uint32_t(INT_MAX) - sizeof(CMD_HEADER)) {
        return NetDVS::kNoMemory;
    }
    const uint32_t total = length + sizeof(CMD_HEADER);
    // The buffer is zero-filled, so a null payload with a non-zero length goes out as zeros.
    auto* frame = new (std::nothrow) uint8_t[total]();
    if (!frame) {
        return NetDVS::kNoMemory;
    }
    const CMD_HEADER header{command, param, 0, length};
    std::memcpy(frame, &header, sizeof(header));
    if (length != 0 && payload) {
        std::memcpy(frame + sizeof(header), payload, length);
    }
    // Header and payload go out in one SendBuff, so they form a single link message.
    int sent = m_link->SendBuff(frame, int(total));
    delete[] frame;
    return sent != 0 ? NetDVS::kNoAnswer : NetDVS::kOk;
}

int CNetDVSDevice::ReadFrameWithin(uint32_t startTick, uint32_t limitMs, char** frame, int* length)
{
    for (;;) {
        // The limit counts from startTick, and each RecvFrame gets only what is left. For example,
        // with a limit of 5000 and 4800 ms elapsed, the link gets 200 ms.
        uint32_t elapsed = PUB_TickElapsed(startTick, PUB_GetTickCount());
        // Never hand the link a limit of 0: that would wait for ever.
        if (elapsed >= limitMs) {
            return CSWL_TCPLink::RECV_NOTHING;
        }
        int result = m_link->RecvFrame(frame, length, true, limitMs - elapsed);
        if (result != CSWL_TCPLink::RECV_NOTHING) {
            return result;
        }
    }
}

int CNetDVSDevice::ImportConfig(const uint8_t* data, uint32_t length, uint32_t* result)
{
    // The send result is not checked here. If the link broke, the read that follows fails and the
    // call returns kNoAnswer.
    SendCommand(CMD_IMPORT_CONFIG, length, data);
    char* frame = nullptr;
    int frameLength = 0;
    if (ReadFrameWithin(PUB_GetTickCount(), REPLY_MS, &frame, &frameLength) != 0) {
        return NetDVS::kNoAnswer;
    }
    // Any reply counts; its first payload word is the device's answer.
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
    const size_t available =
        size_t(frameLength) > sizeof(CMD_HEADER) ? size_t(frameLength) - sizeof(CMD_HEADER) : 0;
    // Offset 12 is the header's length field. With 100 announced but only 8 bytes after the
    // header, just the 8 are read.
    const size_t announced = PayloadWord(bytes, size_t(frameLength), 12);
    const size_t payloadLength = announced < available ? announced : available;
    if (result) {
        *result = available ? PayloadWord(bytes + sizeof(CMD_HEADER), payloadLength, 0) : 0;
    }
    CSWL_TCPLink::FreeBuffer(frame);
    return 0;
}

int CNetDVSDevice::RequestAndWait(uint32_t command, uint32_t length, const void* payload,
                                  int maxPolls)
{
    // Without the receive thread no reply can settle the request.
    if (!m_autoRecv) {
        return NetDVS::kNoAnswer;
    }
    // Resetting the event marks a request as outstanding. The destructor waits until it is set
    // again.
    m_statusEvent.Reset();
    {
        PUB_AutoLock guard(&m_requestLock);
        // A link lost before the request must not leave it waiting for ever.
        m_requestState = m_linkLost ? NetDVS::kRequestLinkLost : NetDVS::kRequestWaiting;
    }
    int sent = SendCommand(command, length, payload);
    // The send failed, so the request ends at once and the send's own code (4 or 65535) is
    // returned.
    if (sent != 0) {
        m_statusEvent.Set();
        return sent;
    }
    int result = NetDVS::kGaveUp;
    // maxPolls naps, each followed by a look: a reply in the last nap counts.
    for (int polls = 0;; ++polls) {
        int32_t state;
        {
            PUB_AutoLock guard(&m_requestLock);
            state = m_requestState;
        }
        // 0 and 1 keep the loop polling; 2, 3 and 4 are final.
        if (state >= NetDVS::kRequestDone && state <= NetDVS::kRequestLinkLost) {
            result = state;
            break;
        }
        if (maxPolls > 0 && polls >= maxPolls) {
            break;
        }
        PUB_Sleep(POLL_MS);
    }
    m_statusEvent.Set();
    return result;
}

void CNetDVSDevice::SetRequestState(int32_t state)
{
    PUB_AutoLock guard(&m_requestLock);
    m_requestState = state;
}

// Called from link threads as well as the owner's, so it is the single place that checks
// m_releasing.
void CNetDVSDevice::NotifyOwner(int32_t event, int32_t param, const void* data, int32_t extra)
{
    // An owner that is releasing the session must not be handed an object it
    // is deleting.
    if (m_callback && !m_releasing) {
        m_callback(m_user, this, event, param, data, extra);
    }
}

// This is the static entry point for the link, and its user pointer is the session. A null frame
// with any length but -1 is ignored, as is a frame of zero length.
int CNetDVSDevice::OnRecvFrame(void* user, char* frame, int length)
{
    auto* session = static_cast<CNetDVSDevice*>(user);
    if (!session) {
        return 0;
    }
    if (!frame) {
        if (length == -1) {
            session->HandleLinkLost();
        }
        return 0;
    }
    if (length > 0) {
        session->HandleFrame(reinterpret_cast<uint8_t*>(frame), length);
    }
    return 0;
}

// Both the keep-alive thread and a reader can report a break. The exchange lets only the first of
// them notify the owner, while the states and events are updated every time.
void CNetDVSDevice::HandleLinkLost()
{
    // Latched before the states change, so a login or request that checks
    // it under the same lock cannot overwrite the 4.
    bool first = !m_linkLost.exchange(true);
    SetRequestState(NetDVS::kRequestLinkLost);
    {
        PUB_AutoLock guard(&m_statusLock);
        m_linkStatus = NetDVS::kLinkDown;
    }
    // Event waits end now instead of at their time-out.
    m_dataEvent.Set();
    m_blockEvent.Set();
    if (first) {
        NotifyOwner(EVENT_LINK_LOST, -1, nullptr, 0);
    }
}

void CNetDVSDevice::HandleFrame(uint8_t* frame, int length)
{
    CMD_HEADER header{};
    // A frame shorter than the header leaves the missing header fields zero and yields a null,
    // empty payload.
    std::memcpy(&header, frame, size_t(length) < sizeof(header) ? size_t(length) : sizeof(header));
    // The header's length field is the device's word; only what arrived is read.
    const uint32_t available =
        uint32_t(length) > sizeof(header) ? uint32_t(length) - uint32_t(sizeof(header)) : 0;
    const uint32_t payloadLength = header.length < available ? header.length : available;
    uint8_t* payload = payloadLength ? frame + sizeof(header) : nullptr;
    ProcRecvCmd(header.command, payload, payloadLength, header.param);
    // Every frame restarts the API request's reply limit.
    if (m_httpReplyWanted) {
        m_dataEvent.Set();
    }
}

// A connect time-out of zero or below becomes 1 ms. The timeouts and the job deadline are stored
// only on a session that was created.
CNetDVSDevice* CNetDVSDevice::CreateServerObject(const char* mac, const char* ip, uint16_t port,
                                                 DeviceEventCallback callback, void* user,
                                                 int32_t* error, const SessionTimeouts& timeouts,
                                                 Clock::time_point jobDeadline, std::string* reason)
{
    const auto ms = timeouts.connect.count();
    CNetDVSDevice* session =
        CreateServerObject(mac, ip, port, callback, user, error, ms > 0 ? uint32_t(ms) : 1);
    if (session) {
        session->SetTimeouts(timeouts);
        session->SetJobDeadline(jobDeadline);
    } else if (reason) {
        *reason = "no connection";
    }
    return session;
}

void CNetDVSDevice::SetTimeouts(const SessionTimeouts& timeouts)
{
    m_timeouts = timeouts;
}

void CNetDVSDevice::SetJobDeadline(Clock::time_point deadline)
{
    m_jobDeadline = deadline;
}

std::string CNetDVSDevice::FailureReason() const
{
    // The reason is copied out under its own mutex, so a caller never reads it while it is being
    // written.
    std::lock_guard<std::mutex> guard(m_reasonLock);
    return m_failureReason;
}

int CNetDVSDevice::ImportSharedConfig(const SharedPayload& payload, uint32_t length,
                                      uint32_t* result)
{
    // The shared payload only supplies the pointer; the caller keeps it alive for the call.
    return ImportConfig(payload.get(), length, result);
}
