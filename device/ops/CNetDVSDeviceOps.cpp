/*
 * Carries out the device session's request-and-wait operations. Most send one command through
 * RequestAndWait and, on REQUEST_DONE, copy out what the receiving side left in shared state (the
 * reply buffer or the reply values) under m_requestLock. Each then turns the request state into a
 * NetDVS result with a mapping of its own. The parameter block, the device record and the QR code
 * answer are awaited on their own events and flags instead, through AwaitReply or a loop of its
 * own. Plain sends wait for no answer, and CreateServerObject opens a session whose object Make
 * builds.
 */
#include "CNetDVSDeviceOps.h"

#include "PUB_Thread.h"

#include <cstring>
#include <new>

namespace {

constexpr uint32_t CMD_STREAM_SIGNAL = 0x0205;
constexpr uint32_t CMD_DEVICE_RECORD = 0x0206;
constexpr uint32_t CMD_DEVICE_STATE = 0x0208;
constexpr uint32_t CMD_DEVICE_BLOCK = 0x020E;
constexpr uint32_t CMD_STREAM_REQUEST = 0x0212;
constexpr uint32_t CMD_NAMED_STREAM_REQUEST = 0x0216;
constexpr uint32_t CMD_SETTING_VALUE = 0x030D;
constexpr uint32_t CMD_SETTING_STATUS = 0x0326;
constexpr uint32_t CMD_SETTING_BLOCK = 0x0328;
constexpr uint32_t CMD_NETWORK_QRCODE = 0x032C;
constexpr uint32_t CMD_PARAM_BLOCK = 0x0401;
constexpr uint32_t CMD_REPLY_BLOCK = 0x0405;
constexpr uint32_t CMD_END_PARAM = 0x0406;
constexpr uint32_t CMD_QUERY_PARAM = 0x0407;
constexpr uint32_t CMD_SEND_PARAM = 0x0408;
constexpr uint32_t CMD_REQUEST_ACCESS = 0x0701;
constexpr uint32_t CMD_END_ACCESS = 0x0703;
constexpr uint32_t CMD_MEDIA_OPTION = 0x0C04;
constexpr uint32_t CMD_MEDIA_VALUE = 0x0C05;
constexpr uint32_t CMD_MEDIA_BLOCK = 0x0C06;
constexpr uint32_t CMD_END_MEDIA = 0x0C07;

// These bounds go to RequestAndWait, counted in rounds of the poll timeout (100 ms by default), so
// 30 rounds last about 3 s.
constexpr int DEVICE_BLOCK_POLLS = 30;
constexpr int SETTING_VALUE_POLLS = 100;
constexpr int SETTING_BLOCK_POLLS = 30;
constexpr int STREAM_REQUEST_POLLS = 60;
constexpr int MEDIA_VALUE_POLLS = 100;
constexpr int MEDIA_BLOCK_POLLS = 30;

// A failed send counts as a lost link for the operations that say so.
int SendFailureAs4(int result)
{
    // Only QueryDeviceState uses this: 65535 becomes 4, the same number as REQUEST_LINK_LOST, so
    // it then reads as a lost link.
    return result == NetDVS::NO_MEMORY ? NetDVS::NO_ANSWER : result;
}

} // namespace

template <typename Ready>
bool CNetDVSDeviceOps::AwaitReply(CEvent& event, SessionTimeouts::Duration limit, Ready ready)
{
    // The failure reason is cleared up front and set only when the wait ends without the predicate
    // holding.
    SetFailure({});
    const auto until = WindowEnd(limit);
    for (;;) {
        {
            PUB_AutoLock guard(&m_requestLock);
            // The predicate runs under the request lock and before the link-lost and deadline
            // checks, so a reply that arrived just before the link dropped or the window closed
            // still counts.
            if (ready()) {
                return true;
            }
        }
        const uint32_t wait = WaitMs(until);
        if (m_linkLost || wait == 0) {
            SetFailure(NoAnswerReason(limit, until));
            return false;
        }
        // Other replies set the event too; each wake looks again.
        event.Wait(wait);
    }
}

void CNetDVSDeviceOps::CopyReplyBuffer(uint8_t** reply, uint32_t* replyLength)
{
    PUB_AutoLock guard(&m_requestLock);
    const uint32_t size = uint32_t(m_replyBuffer.size());
    // An empty reply buffer and a failed allocation both give a null copy and a length of 0; the
    // caller owns a non-null copy and frees it with delete[].
    uint8_t* copy = size ? new (std::nothrow) uint8_t[size] : nullptr;
    if (copy) {
        std::memcpy(copy, m_replyBuffer.data(), size);
    }
    if (reply) {
        *reply = copy;
    } else {
        // With no place to hand it to, the copy is freed, yet *replyLength still reports the size.
        delete[] copy;
    }
    if (replyLength) {
        *replyLength = copy ? size : 0;
    }
}

void CNetDVSDeviceOps::CopyReplyBuffer(uint8_t* buffer, uint32_t capacity, uint32_t* length)
{
    PUB_AutoLock guard(&m_requestLock);
    const uint32_t size = uint32_t(m_replyBuffer.size());
    // A block larger than capacity is not copied at all, not even in part, but *length still gets
    // its full size, so length > capacity shows the buffer was too small.
    if (buffer && size && size <= capacity) {
        std::memcpy(buffer, m_replyBuffer.data(), size);
    }
    if (length) {
        *length = size;
    }
}

int CNetDVSDeviceOps::QueryValue(uint32_t command, uint32_t length, const void* payload,
                                 int maxPolls, ReplyValueIndex index, uint32_t* value)
{
    const int result = RequestAndWait(command, length, payload, maxPolls);
    // Done gives 0 and the reply value at index. A lost link (4, the same number as NO_ANSWER) and
    // 65535 pass through. A refusal gives DECLINED, and any other state, such as a wait that ran
    // out, gives WAIT_RAN_OUT, which is the same number 15.
    if (result == NetDVS::REQUEST_DONE) {
        if (value) {
            PUB_AutoLock guard(&m_requestLock);
            *value = m_replyValues[index];
        }
        return 0;
    }
    if (result == NetDVS::REQUEST_LINK_LOST || result == NetDVS::NO_MEMORY) {
        return result;
    }
    return result == NetDVS::REQUEST_REFUSED ? NetDVS::DECLINED : NetDVS::WAIT_RAN_OUT;
}

int CNetDVSDeviceOps::QueryBlock(uint32_t command, int maxPolls, uint8_t* buffer, uint32_t capacity,
                                 uint32_t* length)
{
    // The same mapping as QueryValue, with the reply's block copied into the caller's buffer
    // instead of a value.
    const int result = RequestAndWait(command, 0, nullptr, maxPolls);
    if (result == NetDVS::REQUEST_DONE) {
        CopyReplyBuffer(buffer, capacity, length);
        return 0;
    }
    if (result == NetDVS::REQUEST_LINK_LOST || result == NetDVS::NO_MEMORY) {
        return result;
    }
    return result == NetDVS::REQUEST_REFUSED ? NetDVS::DECLINED : NetDVS::WAIT_RAN_OUT;
}

int CNetDVSDeviceOps::GetReplyBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length)
{
    const int result = RequestAndWait(CMD_REPLY_BLOCK, 0, nullptr, 0);
    if (result == NetDVS::REQUEST_DONE) {
        CopyReplyBuffer(buffer, capacity, length);
        return 0;
    }
    // On any failure the length is zeroed.
    if (length) {
        *length = 0;
    }
    if (result != NetDVS::REQUEST_REFUSED) {
        return NetDVS::NO_ANSWER;
    }
    uint32_t reason;
    {
        PUB_AutoLock guard(&m_requestLock);
        reason = m_refusalReason;
    }
    // The device's refusal reason maps to small codes: 6 gives 3, 5 gives 2 and any other reason
    // gives 4. A failure other than a refusal gives NO_ANSWER, also 4.
    return reason == 6 ? 3 : reason == 5 ? 2 : 4;
}

int CNetDVSDeviceOps::SendParamBlock(const uint8_t* data, uint32_t length)
{
    return SendCommand(CMD_SEND_PARAM, length, data);
}

int CNetDVSDeviceOps::QueryParamBlock(const uint8_t* data, uint32_t length, uint8_t** reply,
                                      uint32_t* replyLength)
{
    if (reply) {
        *reply = nullptr;
    }
    if (replyLength) {
        *replyLength = 0;
    }
    // The query lock first, then (inside RequestAndWait) the request lock.
    PUB_AutoLock guard(&m_queryLock);
    // The reply buffer is read after RequestAndWait returns, so the query lock spans both steps.
    // Any outcome other than done, a refusal included, gives NO_ANSWER and leaves *reply null.
    if (RequestAndWait(CMD_QUERY_PARAM, length, data, 0) != NetDVS::REQUEST_DONE) {
        return NetDVS::NO_ANSWER;
    }
    CopyReplyBuffer(reply, replyLength);
    return 0;
}

int CNetDVSDeviceOps::QueryDeviceBlock(uint8_t** reply, uint32_t* replyLength)
{
    if (reply) {
        *reply = nullptr;
    }
    if (replyLength) {
        *replyLength = 0;
    }
    const int result = RequestAndWait(CMD_DEVICE_BLOCK, 0, nullptr, DEVICE_BLOCK_POLLS);
    if (result == NetDVS::REQUEST_DONE) {
        CopyReplyBuffer(reply, replyLength);
        return 0;
    }
    if (result == NetDVS::REQUEST_LINK_LOST || result == NetDVS::NO_MEMORY) {
        return result;
    }
    return result == NetDVS::REQUEST_REFUSED ? NetDVS::DECLINED : NetDVS::WAIT_RAN_OUT;
}

int CNetDVSDeviceOps::QueryDeviceState(uint8_t** reply, uint32_t* replyLength)
{
    if (reply) {
        *reply = nullptr;
    }
    if (replyLength) {
        *replyLength = 0;
    }
    // After SendFailureAs4 a send's 65535 reads as a lost link and so as NO_ANSWER; a refusal or
    // an unfinished wait reads as DECLINED.
    const int result = SendFailureAs4(RequestAndWait(CMD_DEVICE_STATE, 0, nullptr, 0));
    if (result == NetDVS::REQUEST_DONE) {
        CopyReplyBuffer(reply, replyLength);
        return 0;
    }
    return result == NetDVS::REQUEST_LINK_LOST ? NetDVS::NO_ANSWER : NetDVS::DECLINED;
}

int CNetDVSDeviceOps::EndParamExchange()
{
    // Whatever the send returned, the reply buffer is emptied, its memory is released and the
    // request goes back to idle; only the send's result is passed back.
    const int sent = SendCommand(CMD_END_PARAM, 0, nullptr);
    PUB_AutoLock guard(&m_requestLock);
    m_replyBuffer.clear();
    m_replyBuffer.shrink_to_fit();
    m_requestState = NetDVS::REQUEST_IDLE;
    return sent;
}

int CNetDVSDeviceOps::RefreshParamBlock()
{
    // Fetches a fresh block without copying it out; the block stays stored and marked ready.
    return ReadParamBlock(nullptr, 0, nullptr);
}

int CNetDVSDeviceOps::ReadParamBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length)
{
    // With m_autoRecv off, nothing is sent and NO_ANSWER returns at once.
    if (!m_autoRecv) {
        return NetDVS::NO_ANSWER;
    }
    {
        // Only a block that answers this request counts.
        PUB_AutoLock guard(&m_requestLock);
        m_paramBlock.clear();
        m_paramBlockReady = false;
    }
    if (SendCommand(CMD_PARAM_BLOCK, 0, nullptr) != 0) {
        return NetDVS::NO_ANSWER;
    }
    // Waits on m_blockEvent until m_paramBlockReady is set, for up to the reply timeout (5 s by
    // default).
    if (!AwaitReply(m_blockEvent, m_timeouts.reply, [this] { return m_paramBlockReady; })) {
        return NetDVS::NO_ANSWER;
    }
    PUB_AutoLock guard(&m_requestLock);
    const uint32_t size = uint32_t(m_paramBlock.size());
    if (length) {
        *length = size;
    }
    if (buffer) {
        // With a buffer given, the block is consumed even when it was too large to copy; *length
        // then exceeds capacity and the block is gone.
        if (size && size <= capacity) {
            std::memcpy(buffer, m_paramBlock.data(), size);
        }
        m_paramBlock.clear();
        m_paramBlock.shrink_to_fit();
        m_paramBlockReady = false;
    }
    return 0;
}

int CNetDVSDeviceOps::SignalStreamService()
{
    return SendCommand(CMD_STREAM_SIGNAL, 0, nullptr);
}

int CNetDVSDeviceOps::RequestAccess()
{
    const int result = RequestAndWait(CMD_REQUEST_ACCESS, 0, nullptr, 0);
    switch (result) {
    case NetDVS::REQUEST_DONE:
        return 0;
    case NetDVS::REQUEST_REFUSED:
        return NetDVS::ACCESS_REFUSED;
    default:
        return result; // 4, or the send's 65535
    }
}

int CNetDVSDeviceOps::EndAccess()
{
    const int sent = SendCommand(CMD_END_ACCESS, 0, nullptr);
    // The request state goes back to idle even when the send failed, and the send's result is
    // returned.
    SetRequestState(NetDVS::REQUEST_IDLE);
    return sent;
}

int CNetDVSDeviceOps::QueryDeviceRecord(uint8_t record[DEVICE_RECORD_SIZE])
{
    if (!m_autoRecv) {
        return NetDVS::NO_ANSWER;
    }
    {
        PUB_AutoLock guard(&m_requestLock);
        // Cleared before the send, so a record left from an earlier request cannot end this wait.
        m_deviceRecordReady = false;
    }
    if (SendCommand(CMD_DEVICE_RECORD, 0, nullptr) != 0) {
        return NetDVS::NO_ANSWER;
    }
    // Waits on m_dataEvent for up to the record timeout, 10 s by default.
    if (!AwaitReply(m_dataEvent, m_timeouts.record, [this] { return m_deviceRecordReady; })) {
        return NetDVS::NO_ANSWER;
    }
    PUB_AutoLock guard(&m_requestLock);
    if (record) {
        std::memcpy(record, m_deviceRecord, DEVICE_RECORD_SIZE);
    }
    // After each read, a null record included, the record is zeroed and its flag cleared, so each
    // record is handed out once.
    std::memset(m_deviceRecord, 0, DEVICE_RECORD_SIZE);
    m_deviceRecordReady = false;
    return 0;
}

int CNetDVSDeviceOps::GetSessionParams(int* first, int* second, int* third)
{
    // The three values are read and stored without taking a lock.
    if (first) {
        *first = m_sessionParams[0];
    }
    if (second) {
        *second = m_sessionParams[1];
    }
    if (third) {
        *third = m_sessionParams[2];
    }
    return 0;
}

int CNetDVSDeviceOps::SetSessionParams(int first, int second, int third)
{
    m_sessionParams[0] = first;
    m_sessionParams[1] = second;
    m_sessionParams[2] = third;
    return 0;
}

int CNetDVSDeviceOps::QuerySettingValue(uint32_t* value)
{
    // Poll bounds differ by command: 100 rounds here, about 10 s at the default poll, and 0 for
    // the status query below.
    return QueryValue(CMD_SETTING_VALUE, 0, nullptr, SETTING_VALUE_POLLS, VALUE_SETTING, value);
}

int CNetDVSDeviceOps::QuerySettingStatus(uint32_t* value)
{
    return QueryValue(CMD_SETTING_STATUS, 0, nullptr, 0, VALUE_SETTING_STATUS, value);
}

int CNetDVSDeviceOps::QuerySettingBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length)
{
    return QueryBlock(CMD_SETTING_BLOCK, SETTING_BLOCK_POLLS, buffer, capacity, length);
}

int CNetDVSDeviceOps::SubmitStreamRequest(const uint8_t* data, uint32_t length, uint32_t* value)
{
    return QueryValue(CMD_STREAM_REQUEST, length, data, STREAM_REQUEST_POLLS, VALUE_STREAM_REQUEST,
                      value);
}

int CNetDVSDeviceOps::SubmitNamedStreamRequest(const char* text, const uint8_t* data,
                                               uint32_t length, uint32_t* value)
{
    const char* name = text ? text : "";
    // strnlen stops at NAMED_REQUEST_DATA, so an unterminated or overlong text stays bounded and
    // is then declined.
    const size_t nameLength = strnlen(name, NAMED_REQUEST_DATA);
    // The text and its terminator lie in bytes 4 to 63, the data after them.
    if (nameLength > NAMED_REQUEST_DATA - 5 || length > NAMED_REQUEST_SIZE - NAMED_REQUEST_DATA) {
        return NetDVS::DECLINED;
    }
    // The zero fill supplies the text's terminator and pads the data. The request always has its
    // full fixed size, and bytes 0 to 3 carry length even when data is null, in which case the
    // data bytes stay zero.
    uint8_t request[NAMED_REQUEST_SIZE] = {};
    std::memcpy(request, &length, 4);
    std::memcpy(request + 4, name, nameLength);
    if (length && data) {
        std::memcpy(request + NAMED_REQUEST_DATA, data, length);
    }
    return QueryValue(CMD_NAMED_STREAM_REQUEST, sizeof(request), request, STREAM_REQUEST_POLLS,
                      VALUE_STREAM_REQUEST, value);
}

int CNetDVSDeviceOps::SetNetworkQRCode(const char* text)
{
    const char* code = text ? text : "";
    const size_t codeLength = strnlen(code, QRCODE_SIZE);
    // Room for the terminator.
    if (codeLength >= QRCODE_SIZE) {
        return NetDVS::DECLINED;
    }
    if (!m_autoRecv) {
        return NetDVS::NO_ANSWER;
    }
    uint8_t request[QRCODE_SIZE] = {};
    std::memcpy(request, code, codeLength);
    // m_statusEvent stays reset from here until one of the exits past this point sets it again;
    // the returns above leave it as it was.
    m_statusEvent.Reset();
    m_requestEvent.Reset();
    m_qrCodeResult = 255; // an earlier answer must not count
    {
        PUB_AutoLock guard(&m_requestLock);
        // A link that is already lost is recorded at once, so the loop below ends on its first
        // look.
        m_requestState = m_linkLost ? NetDVS::REQUEST_LINK_LOST : NetDVS::REQUEST_WAITING;
    }
    const int sent = SendCommand(CMD_NETWORK_QRCODE, sizeof(request), request);
    if (sent != 0) {
        m_statusEvent.Set();
        return sent;
    }
    // The answer and a lost link both change the request state, which sets
    // the event.
    int result = NetDVS::NO_QR_CODE_ANSWER;
    const auto until = WindowEnd(m_timeouts.reply);
    bool signalled = false;
    for (;;) {
        // The state is checked before the wake flag, so a lost link wins over an answer. The first
        // wake ends the wait: done with a QR code result of 1 gives 0, and anything else gives
        // DECLINED. A window that runs out without a wake gives NO_QR_CODE_ANSWER (18).
        const int32_t state = GetRequestState();
        if (state == NetDVS::REQUEST_LINK_LOST) {
            result = NetDVS::NO_ANSWER;
            break;
        }
        if (signalled) {
            result = state == NetDVS::REQUEST_DONE && m_qrCodeResult == 1 ? 0 : NetDVS::DECLINED;
            break;
        }
        const uint32_t wait = WaitMs(until);
        if (wait == 0) {
            break;
        }
        signalled = m_requestEvent.Wait(wait);
    }
    m_statusEvent.Set();
    return result;
}

int CNetDVSDeviceOps::SetMediaOption(uint32_t value)
{
    // The 32-bit value is sent as its four little-endian bytes.
    return SendCommand(CMD_MEDIA_OPTION, sizeof(value), &value);
}

int CNetDVSDeviceOps::QueryMediaValue(const uint8_t* data, uint32_t length, uint32_t* value)
{
    return QueryValue(CMD_MEDIA_VALUE, length, data, MEDIA_VALUE_POLLS, VALUE_MEDIA, value);
}

int CNetDVSDeviceOps::QueryMediaBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length)
{
    return QueryBlock(CMD_MEDIA_BLOCK, MEDIA_BLOCK_POLLS, buffer, capacity, length);
}

int CNetDVSDeviceOps::EndMediaExchange()
{
    // Any non-zero send result becomes NO_ANSWER.
    return SendCommand(CMD_END_MEDIA, 0, nullptr) != 0 ? NetDVS::NO_ANSWER : NetDVS::OK;
}

CNetDVSDeviceOps* CNetDVSDeviceOps::CreateServerObject(const char* mac, const char* ip,
                                                       uint16_t port, DeviceEventCallback callback,
                                                       void* user, int32_t* error,
                                                       uint32_t timeoutMs)
{
    // Open takes the error by reference, so with a null error pointer the result goes to this
    // local.
    int32_t ignored = 0;
    SessionTimeouts timeouts;
    // Only the connect timeout comes from the caller: there is no job deadline, no reason text and
    // no abort descriptor (-1).
    timeouts.connect = std::chrono::milliseconds(timeoutMs);
    return static_cast<CNetDVSDeviceOps*>(Open(mac, ip, port, callback, user,
                                               error ? *error : ignored, timeouts,
                                               Clock::time_point::max(), nullptr, -1, Make));
}

CNetDVSDeviceOps* CNetDVSDeviceOps::CreateServerObject(const char* mac, const char* ip,
                                                       uint16_t port, DeviceEventCallback callback,
                                                       void* user, int32_t* error,
                                                       const SessionTimeouts& timeouts,
                                                       Clock::time_point jobDeadline,
                                                       std::string* reason, int abortFd)
{
    int32_t ignored = 0;
    // Make builds a CNetDVSDeviceOps, which is what the cast assumes.
    return static_cast<CNetDVSDeviceOps*>(Open(mac, ip, port, callback, user,
                                               error ? *error : ignored, timeouts, jobDeadline,
                                               reason, abortFd, Make));
}

CNetDVSDevice* CNetDVSDeviceOps::Make(const char* mac, CSWL_ConnectProc* connect,
                                      CSWL_TCPLink* link, DeviceEventCallback callback, void* user)
{
    // The nothrow new gives null instead of throwing when memory runs out.
    return new (std::nothrow) CNetDVSDeviceOps(mac, connect, link, callback, user);
}
