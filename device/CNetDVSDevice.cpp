#include "CNetDVSDevice.h"

#include "AdapterAddress.h"
#include "CDataEncryption.h"
#include "CLogger.h"
#include "CSWL_ConnectProc.h"
#include "CSWL_TCPLink.h"
#include "Deadline.h"
#include "MacText.h"
#include "PUB_Thread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>

CNetDVSDevice* CNetDVSDevice::CreateServerObject(const char* mac, const char* ip, uint16_t port,
                                                 DeviceEventCallback callback, void* user,
                                                 int32_t* error, uint32_t timeoutMs)
{
    int32_t ignored = 0;
    SessionTimeouts timeouts;
    timeouts.connect = std::chrono::milliseconds(timeoutMs);
    return Open(mac, ip, port, callback, user, error ? *error : ignored, timeouts,
                Clock::time_point::max(), nullptr, -1, nullptr);
}

CNetDVSDevice* CNetDVSDevice::CreateServerObject(const char* mac, const char* ip, uint16_t port,
                                                 DeviceEventCallback callback, void* user,
                                                 int32_t* error, const SessionTimeouts& timeouts,
                                                 Clock::time_point jobDeadline, std::string* reason,
                                                 int abortFd)
{
    int32_t ignored = 0;
    return Open(mac, ip, port, callback, user, error ? *error : ignored, timeouts, jobDeadline,
                reason, abortFd, nullptr);
}

CNetDVSDevice* CNetDVSDevice::Open(const char* mac, const char* ip, uint16_t port,
                                   DeviceEventCallback callback, void* user, int32_t& result,
                                   const SessionTimeouts& timeouts, Clock::time_point jobDeadline,
                                   std::string* reason, int abortFd, Make make)
{
    const char* macText = mac ? mac : "";
    const char* ipText = ip ? ip : "";
    auto say = [&](const std::string& text) {
        if (reason) {
            *reason = text;
        }
    };
    // The connect and the hello each get the connect time-out, cut to what
    // is left of the job.
    auto limitMs = [&]() -> uint32_t {
        const int64_t connectMs = std::clamp<int64_t>(timeouts.connect.count(), 1, INT_MAX);
        const int left = Deadline::MsUntil(jobDeadline);
        return uint32_t(left < 0 ? connectMs : std::clamp<int64_t>(left, 1, connectMs));
    };
    const bool jobOver = jobDeadline != Clock::time_point::max() && Clock::now() >= jobDeadline;

    CSWL_ConnectProc* connect = CSWL_ConnectProc::Create(ipText, port);
    if (!connect) {
        result = NetDVS::NO_MEMORY;
        say(std::string("bad address ") + ipText);
        return nullptr;
    }
    // The by-host fallback's attempts and pauses end by the job's deadline too.
    connect->SetDeadline(jobDeadline);
    connect->SetAbortFd(abortFd);
    connect->SetHostPause(timeouts.hostPause);
    SWL_SOCKET sock = jobOver ? SWL_INVALID_SOCKET : connect->ConnectSynEx(int(limitMs()));
    if (sock == SWL_INVALID_SOCKET) {
        const int socketError = jobOver ? ETIMEDOUT : SWL_GetLastError();
        MORAVEL_LOG(3, "connect failed %d, mac: %s", socketError, macText);
        result = NetDVS::NO_SESSION;
        const std::string where = std::string("connect ") + ipText + ":" + std::to_string(port);
        say(socketError == ECONNREFUSED ? where + " refused"
            : socketError == ETIMEDOUT  ? where + " timed out"
            : connect->Aborted()        ? where + " cancelled"
                                        : where + " failed, error " + std::to_string(socketError));
        if (socketError == EMFILE || socketError == ENFILE) {
            // The station's shortage, not the device's: the caller may wait and retry.
            result = NetDVS::NO_DESCRIPTORS;
        }
        delete connect;
        return nullptr;
    }
    CSWL_TCPLink* link = CSWL_TCPLink::Create(sock);
    if (!link) {
        const int createError = errno;
        SWL_CloseSocket(sock); // not handed over: still ours
        const bool noDescriptor = createError == EMFILE || createError == ENFILE;
        result = noDescriptor ? NetDVS::NO_DESCRIPTORS : NetDVS::NO_MEMORY;
        say(noDescriptor ? "no file descriptor left" : "no memory");
        delete connect;
        return nullptr;
    }
    link->SetTimings(timeouts.stall, timeouts.keepAlive);
    link->SetDeadline(jobDeadline);
    link->SetAbortFd(abortFd);
    // The whole hello within its time-out, however slowly it comes.
    const uint32_t helloMs = limitMs();
    uint8_t hello[sizeof(DEVICE_HELLO)] = {};
    int received = link->RecvRawData(hello, sizeof(hello), helloMs,
                                     Deadline::After(std::chrono::milliseconds(helloMs)));
    if (received != 0) {
        MORAVEL_LOG(3, "recv failed %d, mac: %s", received, macText);
        result = NetDVS::NO_SESSION;
        say("no hello");
        link->Destroy();
        delete connect;
        return nullptr;
    }
    DEVICE_HELLO parsed;
    std::memcpy(&parsed, hello, sizeof(parsed));
    if (parsed.generation != 3) {
        MORAVEL_LOG(2, "unsupported device %d, mac: %s", int(parsed.generation), macText);
        result = parsed.generation < 3 ? NetDVS::GENERATION_TOO_OLD : NetDVS::GENERATION_TOO_NEW;
        say("unsupported device generation " + std::to_string(parsed.generation));
        link->Destroy();
        delete connect;
        return nullptr;
    }
    auto* session = make ? make(macText, connect, link, callback, user)
                         : new (std::nothrow) CNetDVSDevice(macText, connect, link, callback, user);
    if (!session) {
        result = NetDVS::NO_MEMORY;
        say("no memory");
        link->Destroy();
        delete connect;
        return nullptr;
    }
    session->m_hello = parsed;
    session->m_timeouts = timeouts;
    session->m_jobDeadline = jobDeadline;
    session->GetMacAddr(link->GetSocket(), session->m_localMac);
    result = NetDVS::OK;
    return session;
}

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

void CNetDVSDevice::Release()
{
    m_releasing = true;
    delete this;
}

int CNetDVSDevice::GetLinkStatus()
{
    PUB_AutoLock guard(&m_statusLock);
    return m_linkStatus;
}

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
    std::snprintf(text, sizeof(text), "%016d", int(HelloNonce(m_hello)));
    return text;
}

int CNetDVSDevice::SendCommand(uint32_t command, uint32_t length, const void* payload,
                               uint32_t param)
{
    if (length > uint32_t(INT_MAX) - sizeof(CMD_HEADER)) {
        return NetDVS::NO_MEMORY;
    }
    const uint32_t total = length + sizeof(CMD_HEADER);
    auto* frame = new (std::nothrow) uint8_t[total]();
    if (!frame) {
        return NetDVS::NO_MEMORY;
    }
    const CMD_HEADER header{command, param, 0, length};
    std::memcpy(frame, &header, sizeof(header));
    if (length != 0 && payload) {
        std::memcpy(frame + sizeof(header), payload, length);
    }
    int sent = m_link->SendBuff(frame, int(total));
    delete[] frame;
    return sent != 0 ? NetDVS::NO_ANSWER : NetDVS::OK;
}

int CNetDVSDevice::SendStreamed(uint32_t command, const uint8_t* prefix, uint32_t prefixLength,
                                const uint8_t* data, uint32_t length, const char* key)
{
    constexpr uint32_t BLOCK = CDataEncryption::BLOCK_SIZE;
    const uint64_t plainLength = uint64_t(prefixLength) + length;
    const uint64_t bodyLength = key ? (plainLength + BLOCK - 1) / BLOCK * BLOCK : plainLength;
    if (prefixLength > API_NAME_SIZE || (key && prefixLength % BLOCK != 0) ||
        bodyLength > uint64_t(INT_MAX) - sizeof(CMD_HEADER)) {
        return NetDVS::NO_MEMORY;
    }
    uint8_t head[sizeof(CMD_HEADER) + API_NAME_SIZE] = {};
    const CMD_HEADER header{command, 0, 0, uint32_t(bodyLength)};
    std::memcpy(head, &header, sizeof(header));
    if (prefixLength && prefix) {
        std::memcpy(head + sizeof(header), prefix, prefixLength);
    }
    if (key) {
        GetDataEncryption()->EncryptBlocksInPlace(head + sizeof(header), prefixLength, key);
    }
    // Plain data goes out from where it lies; enciphered data (or zeros for
    // null data) through one chunk buffer, a few blocks at a time.
    const bool direct = !key && data;
    const uint32_t tail = uint32_t(bodyLength - prefixLength); // data and padding
    std::unique_ptr<uint8_t[]> chunk;
    const uint32_t chunkSize = tail < STREAM_CHUNK_SIZE ? tail : STREAM_CHUNK_SIZE;
    if (!direct && chunkSize > 0) {
        chunk.reset(new (std::nothrow) uint8_t[chunkSize]);
        if (!chunk) {
            return NetDVS::NO_MEMORY;
        }
    }
    bool headDone = false;
    uint32_t offset = 0; // into the data and its padding
    auto next = [&](CSWL_TCPLink::Piece& piece) {
        if (!headDone) {
            headDone = true;
            piece = {head, sizeof(CMD_HEADER) + prefixLength};
            return true;
        }
        if (direct) {
            piece = {data, length};
            offset = length;
            return true;
        }
        const uint32_t size = tail - offset < chunkSize ? tail - offset : chunkSize;
        const uint32_t fromData =
            offset < length ? (length - offset < size ? length - offset : size) : 0;
        if (fromData && data) {
            std::memcpy(chunk.get(), data + offset, fromData);
        } else {
            std::memset(chunk.get(), 0, fromData);
        }
        std::memset(chunk.get() + fromData, 0, size - fromData);
        if (key) {
            GetDataEncryption()->EncryptBlocksInPlace(chunk.get(), size, key);
        }
        offset += size;
        piece = {chunk.get(), size};
        return true;
    };
    const int sent = m_link->SendPieces(int32_t(sizeof(CMD_HEADER) + bodyLength),
                                        CSWL_TCPLink::PieceSource(next));
    return sent != 0 ? NetDVS::NO_ANSWER : NetDVS::OK;
}

CNetDVSDevice::Clock::time_point CNetDVSDevice::WindowEnd(SessionTimeouts::Duration span) const
{
    return std::min(Deadline::After(span), m_jobDeadline);
}

uint32_t CNetDVSDevice::WaitMs(Clock::time_point until)
{
    const int ms = Deadline::MsUntil(until);
    return ms < 0 ? CEvent::INFINITE_WAIT : uint32_t(ms);
}

std::string CNetDVSDevice::SpanText(SessionTimeouts::Duration span)
{
    const auto ms = span.count();
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + " s";
    }
    return std::to_string(ms) + " ms";
}

void CNetDVSDevice::SetFailure(std::string reason)
{
    std::lock_guard<std::mutex> guard(m_reasonLock);
    m_failureReason = std::move(reason);
}

std::string CNetDVSDevice::NoAnswerReason(SessionTimeouts::Duration span,
                                          Clock::time_point windowEnd) const
{
    switch (m_link->Cause()) {
    case CSWL_TCPLink::BreakCause::BadFrame:
        return "bad frame from device";
    case CSWL_TCPLink::BreakCause::Stalled:
        return "no progress within " + SpanText(m_timeouts.stall);
    case CSWL_TCPLink::BreakCause::Closed:
    case CSWL_TCPLink::BreakCause::Error:
    case CSWL_TCPLink::BreakCause::Destroyed:
        return "link lost";
    case CSWL_TCPLink::BreakCause::Aborted:
        return "aborted";
    case CSWL_TCPLink::BreakCause::Deadline:
    case CSWL_TCPLink::BreakCause::None:
        break;
    }
    if (m_linkLost && m_link->Cause() == CSWL_TCPLink::BreakCause::None) {
        return "link lost";
    }
    if (m_jobDeadline != Clock::time_point::max() && windowEnd >= m_jobDeadline) {
        return "no answer within the device time-out";
    }
    return "no answer within " + SpanText(span);
}

int CNetDVSDevice::ImportConfig(const uint8_t* data, uint32_t length, uint32_t* result)
{
    SetFailure({});
    // A failed send shows up as a missing reply.
    SendStreamed(CMD_IMPORT_CONFIG, nullptr, 0, data, length, nullptr);
    const auto until = WindowEnd(m_timeouts.import);
    for (;;) {
        char* frame = nullptr;
        int frameLength = 0;
        if (m_link->RecvFrameUntil(&frame, &frameLength, until) != CSWL_TCPLink::RECV_OK) {
            SetFailure(NoAnswerReason(m_timeouts.import, until));
            return NetDVS::NO_ANSWER;
        }
        uint32_t answer = 0;
        const bool answered =
            TakeImportAnswer(reinterpret_cast<const uint8_t*>(frame), size_t(frameLength), answer);
        CSWL_TCPLink::FreeBuffer(frame);
        if (answered) {
            if (result) {
                *result = answer;
            }
            return NetDVS::OK;
        }
    }
}

bool CNetDVSDevice::TakeImportAnswer(const uint8_t* frame, size_t length, uint32_t& answer)
{
    // A notification the session knows is not the answer; any other reply
    // is, and its first payload word is the device's answer.
    if (IsNotification(PayloadWord(frame, length, 0))) {
        return false;
    }
    const size_t available = length > sizeof(CMD_HEADER) ? length - sizeof(CMD_HEADER) : 0;
    const size_t announced = PayloadWord(frame, length, 12);
    const size_t payloadLength = announced < available ? announced : available;
    answer = available ? PayloadWord(frame + sizeof(CMD_HEADER), payloadLength, 0) : 0;
    return true;
}

int CNetDVSDevice::RequestAndWait(uint32_t command, uint32_t length, const void* payload,
                                  int maxPolls)
{
    // Without the receive thread no reply can settle the request.
    if (!m_autoRecv) {
        return NetDVS::NO_ANSWER;
    }
    m_statusEvent.Reset();
    m_requestEvent.Reset();
    {
        PUB_AutoLock guard(&m_requestLock);
        // A link lost before the request must not leave it waiting for ever.
        m_requestState = m_linkLost ? NetDVS::REQUEST_LINK_LOST : NetDVS::REQUEST_WAITING;
    }
    int sent = SendCommand(command, length, payload);
    if (sent != 0) {
        m_statusEvent.Set();
        return sent;
    }
    // A bounded wait lasts its rounds of the poll interval; every wait ends
    // by the job's deadline, which counts as a missing answer.
    const bool bounded = maxPolls > 0;
    const auto until = bounded ? WindowEnd(m_timeouts.poll * maxPolls) : m_jobDeadline;
    SetFailure({});
    int result = NetDVS::WAIT_RAN_OUT;
    for (;;) {
        int32_t state;
        {
            PUB_AutoLock guard(&m_requestLock);
            state = m_requestState;
        }
        if (state >= NetDVS::REQUEST_DONE && state <= NetDVS::REQUEST_LINK_LOST) {
            result = state;
            if (state == NetDVS::REQUEST_LINK_LOST) {
                SetFailure(NoAnswerReason(
                    std::chrono::duration_cast<SessionTimeouts::Duration>(until - Clock::now()),
                    until));
            }
            break;
        }
        const uint32_t wait = WaitMs(until);
        if (wait == 0) {
            if (!bounded || until >= m_jobDeadline) {
                result = bounded ? NetDVS::WAIT_RAN_OUT : NetDVS::NO_ANSWER;
                SetFailure("no answer within the device time-out");
            }
            break;
        }
        m_requestEvent.Wait(wait);
    }
    m_statusEvent.Set();
    return result;
}

void CNetDVSDevice::SetRequestState(int32_t state)
{
    {
        PUB_AutoLock guard(&m_requestLock);
        m_requestState = state;
    }
    m_requestEvent.Set();
}

void CNetDVSDevice::NotifyOwner(int32_t event, int32_t param, const void* data, int32_t extra)
{
    // An owner that is releasing the session must not be handed an object it
    // is deleting.
    if (m_callback && !m_releasing) {
        m_callback(m_user, this, event, param, data, extra);
    }
}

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

void CNetDVSDevice::HandleLinkLost()
{
    // Latched before the states change, so a login or request that checks
    // it under the same lock cannot overwrite the 4.
    bool first = !m_linkLost.exchange(true);
    SetRequestState(NetDVS::REQUEST_LINK_LOST);
    {
        PUB_AutoLock guard(&m_statusLock);
        m_linkStatus = NetDVS::LINK_DOWN;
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
    std::memcpy(&header, frame, size_t(length) < sizeof(header) ? size_t(length) : sizeof(header));
    // The header's length field is the device's word; only what arrived is read.
    const uint32_t available =
        uint32_t(length) > sizeof(header) ? uint32_t(length) - uint32_t(sizeof(header)) : 0;
    const uint32_t payloadLength = header.length < available ? header.length : available;
    uint8_t* payload = payloadLength ? frame + sizeof(header) : nullptr;
    ProcRecvCmd(header.command, payload, payloadLength, header.param);
}

void CNetDVSDevice::SetTimeouts(const SessionTimeouts& timeouts)
{
    m_timeouts = timeouts;
    m_link->SetTimings(timeouts.stall, timeouts.keepAlive);
}

void CNetDVSDevice::SetJobDeadline(Clock::time_point deadline)
{
    m_jobDeadline = deadline;
    m_link->SetDeadline(deadline);
}

std::string CNetDVSDevice::FailureReason() const
{
    std::lock_guard<std::mutex> guard(m_reasonLock);
    return m_failureReason;
}
