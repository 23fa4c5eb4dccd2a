/*
 * Dispatches incoming frames by reply or notification code. ProcRecvCmd finds the code in a table
 * sorted by code, drops unknown codes and payloads shorter than the entry's minLength, and calls
 * the entry's handler with the entry itself, so one handler can serve several codes through arg
 * and offset. Handlers that store a result do so under m_requestLock or m_statusLock and then set
 * an event: m_requestEvent for request replies, m_dataEvent for data values, m_blockEvent for
 * parameter blocks and m_statusEvent for the QR code and upgrade mode results. Notifications go
 * straight to the owner through NotifyOwner. GetReplyValue and GetNameText read the stored results
 * under the same lock.
 */
#include "CNetDVSDevice.h"

#include "CDataEncryption.h"
#include "CLogger.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// What a reply or notification does, by code. minLength is every byte the
// handler reads: a shorter payload is ignored for that code.
struct CNetDVSDevice::RecvEntry
{
    // The key for the binary search; each code appears once in the table.
    uint32_t code;
    uint32_t minLength;
    RecvHandler handler;
    // Depends on the handler: the owner event number, the slot in m_replyValues, the first word of
    // a notice record, or the request state to set.
    int32_t arg;
    uint32_t offset; // where a value handler reads its word
};

namespace {

// The handlers' lines carry the name log readers know them by.
constexpr const char PROC_RECV_CMD[] = "CNetDVSDevice::ProcRecvCmd";

// memcpy reads an unaligned word in host byte order; the caller's minLength check keeps offset + 4
// within the payload.
uint32_t Word(const uint8_t* payload, uint32_t offset)
{
    uint32_t value;
    std::memcpy(&value, payload + offset, 4);
    return value;
}

} // namespace

const CNetDVSDevice::RecvEntry* CNetDVSDevice::FindRecvEntry(uint32_t code)
{
    using D = CNetDVSDevice;
    // Sorted by code.
    static constexpr RecvEntry RECV_TABLE[] = {
        {0x01000103, 0, &D::OnOwnerEvent, 4, 0},
        {0x01000201, DEVICE_RECORD_SIZE, &D::OnDeviceRecord, 0, 0},
        {0x01000206, 0, &D::OnReplyBuffer, 0, 0},
        {0x01000209, 4, &D::OnDataValue, VALUE_REPLY_0209, 0},
        {0x0100020A, 4, &D::OnDataValue, VALUE_REPLY_020A, 0},
        {0x0100020C, 4, &D::OnDataValue, VALUE_REPLY_020C, 0},
        {0x0100020F, 4, &D::OnReplyValue, VALUE_STREAM_REQUEST, 0},
        {0x01000211, 4, &D::OnDataValue, VALUE_REPLY_0211, 0},
        {0x01000212, 4, &D::OnNameText, 0, 0},
        {0x01000213, 20, &D::OnDataValue, VALUE_REPLY_0213, 16},
        {0x01000214, 4, &D::OnReplyValue, VALUE_STREAM_REQUEST, 0},
        {0x010002F2, 0, &D::OnOwnerEvent, 16, 0},
        {0x010002F3, 0, &D::OnOwnerEvent, 17, 0},
        {0x01000301, 16, &D::OnChannelZeroValues, 0, 0},
        {0x01000302, 4, &D::OnReplyValue, VALUE_SETTING, 0},
        {0x01000304, 4, &D::OnReplyValue, VALUE_SETTING_STATUS, 0},
        {0x01000306, 0, &D::OnReplyBuffer, 0, 0},
        {0x01000308, 4, &D::OnQrCodeResult, 0, 0},
        {0x01000401, 0, &D::OnReplyBuffer, 0, 0},
        {0x01000402, 12, &D::OnRefusal, 0, 0},
        {0x01000405, 0, &D::OnReplyBuffer, 0, 0},
        {0x01000406, 0, &D::OnParamBlock, 0, 0},
        {REPLY_API_REQUEST, 0, &D::OnHttpReply, 0, 0},
        {0x01000504, 0, &D::OnUpgradeBegun, 0, 0},
        {0x01000505, 0, &D::OnUpgradeBegun, 0, 0},
        {0x01000506, 4, &D::OnUpgradeProgress, 0, 0},
        {0x01000507, 0, &D::OnRequestSettled, 2, 0},
        {0x01000508, 0, &D::OnRequestSettled, 3, 0},
        {0x01000701, 0, &D::OnRequestSettled, 2, 0},
        {0x01000702, 0, &D::OnRequestSettled, 3, 0},
        {0x01000801, 4, &D::OnUpgradeFailed, 0, 0},
        {0x01000802, 4, &D::OnUpgradeProgress, 0, 0},
        {0x01000A01, 0, &D::OnParamBlock, 0, 0},
        {0x01000A02, 0, &D::OnParamBlock, 0, 0},
        {0x01000A03, 4, &D::OnUpgradeFailed, 0, 0},
        {0x01000A04, 4, &D::OnUpgradeProgress, 0, 0},
        {0x01000A06, 4, &D::OnUpgradeModeResult, 0, 0},
        {0x01000B01, 8, &D::OnNoticeRecord, 128, 0},
        {0x01000B02, 8, &D::OnNoticeRecord, 64, 0},
        {REPLY_MEDIA_FRAME, MEDIA_HEADER_SIZE, &D::OnMediaFrame, EVENT_MEDIA_FRAME, 0},
        {REPLY_MEDIA_FRAME_EX, MEDIA_HEADER_SIZE, &D::OnMediaFrame, EVENT_MEDIA_FRAME_EX, 0},
        {0x01000C07, 4, &D::OnReplyValue, VALUE_MEDIA, 0},
        {0x01000C08, 0, &D::OnReplyBuffer, 0, 0},
        {0x01000D03, 0, &D::OnOwnerEvent, 14, 0},
        {0x01000D04, 0, &D::OnOwnerEvent, 15, 0},
        {0x01000D05, 0, &D::OnOwnerEvent, 18, 0},
        {0x01000FA9, 0, &D::OnOwnerEvent, 21, 0},
        {0x01000FB1, 0, &D::OnOwnerEvent, 22, 0},
        {0x01000FB2, 0, &D::OnOwnerEvent, 23, 0},
        {0x01002002, 0, &D::OnOwnerEvent, 6, 0},
        {0x01002006, 0, &D::OnOwnerEvent, 7, 0},
        {0x01002007, 0, &D::OnOwnerEvent, 8, 0},
        {0x01002008, 0, &D::OnOwnerEvent, 9, 0},
        {0x01002009, 0, &D::OnOwnerEvent, 10, 0},
        {0x01003000, 0, &D::OnOwnerEvent, 11, 0},
        {0x01003003, 0, &D::OnOwnerEvent, 12, 0},
        {0x01003004, 0, &D::OnOwnerEvent, 13, 0},
    };
    // The build fails if an entry is added out of order, since lower_bound depends on that order.
    static_assert(
        std::is_sorted(std::begin(RECV_TABLE), std::end(RECV_TABLE),
                       [](const RecvEntry& a, const RecvEntry& b) { return a.code < b.code; }));
    // For example, 0x01000210 stops at the entry for 0x01000211, whose code differs, so the result
    // is null.
    auto found = std::lower_bound(
        std::begin(RECV_TABLE), std::end(RECV_TABLE), code,
        [](const RecvEntry& entry, uint32_t wanted) { return entry.code < wanted; });
    return found != std::end(RECV_TABLE) && found->code == code ? found : nullptr;
}

bool CNetDVSDevice::IsNotification(uint32_t code)
{
    // Notification codes are those whose handler only forwards to the owner and never completes a
    // request.
    const RecvEntry* entry = FindRecvEntry(code);
    return entry != nullptr && (entry->handler == &CNetDVSDevice::OnOwnerEvent ||
                                entry->handler == &CNetDVSDevice::OnNoticeRecord);
}

void CNetDVSDevice::ProcRecvCmd(uint32_t code, uint8_t* payload, uint32_t length, uint32_t extra)
{
    const RecvEntry* entry = FindRecvEntry(code);
    // Unknown codes, and payloads too short for what the handler reads.
    if (!entry || length < entry->minLength) {
        return;
    }
    // A zero-length payload is passed as null, so handlers with minLength 0 copy an empty range.
    const RecvMessage message{code, length ? payload : nullptr, length, extra};
    (this->*entry->handler)(message, *entry);
}

uint32_t CNetDVSDevice::GetReplyValue(uint32_t code) const
{
    const RecvEntry* entry = FindRecvEntry(code);
    // Returns 0 for codes not served by a value handler, which cannot be told apart from a stored
    // 0. Codes that share an arg, such as 0x0100020F and 0x01000214, read the same slot.
    if (!entry || (entry->handler != &CNetDVSDevice::OnReplyValue &&
                   entry->handler != &CNetDVSDevice::OnDataValue)) {
        return 0;
    }
    PUB_AutoLock guard(&m_requestLock);
    return m_replyValues[entry->arg];
}

std::string CNetDVSDevice::GetNameText() const
{
    PUB_AutoLock guard(&m_requestLock);
    return m_nameText;
}

void CNetDVSDevice::OnOwnerEvent(const RecvMessage& message, const RecvEntry& entry)
{
    // The payload, its length and the extra word go to the owner unchanged.
    NotifyOwner(entry.arg, int32_t(message.length), message.payload, int32_t(message.extra));
}

void CNetDVSDevice::OnNoticeRecord(const RecvMessage& message, const RecvEntry& entry)
{
    // A 12-byte record: arg (128 or 64, depending on the code) followed by the first two payload
    // words.
    const uint32_t record[3] = {uint32_t(entry.arg), Word(message.payload, 0),
                                Word(message.payload, 4)};
    NotifyOwner(EVENT_NOTICE_RECORD, int32_t(sizeof(record)), record, 0);
}

void CNetDVSDevice::OnReplyBuffer(const RecvMessage& message, const RecvEntry&)
{
    {
        PUB_AutoLock guard(&m_requestLock);
        // The buffer and the state are written under the lock before the event is set, so a woken
        // waiter sees both.
        m_replyBuffer.assign(message.payload, message.payload + message.length);
        m_requestState = NetDVS::REQUEST_DONE;
    }
    m_requestEvent.Set();
}

void CNetDVSDevice::OnReplyValue(const RecvMessage& message, const RecvEntry& entry)
{
    {
        PUB_AutoLock guard(&m_requestLock);
        m_replyValues[entry.arg] = Word(message.payload, entry.offset);
        m_requestState = NetDVS::REQUEST_DONE;
    }
    m_requestEvent.Set();
}

void CNetDVSDevice::OnRefusal(const RecvMessage& message, const RecvEntry&)
{
    {
        PUB_AutoLock guard(&m_requestLock);
        // Reads the word at offset 8; the table's minLength of 12 covers it.
        m_refusalReason = Word(message.payload, 8);
        m_requestState = NetDVS::REQUEST_REFUSED;
    }
    m_requestEvent.Set();
}

void CNetDVSDevice::OnRequestSettled(const RecvMessage&, const RecvEntry& entry)
{
    // arg is 2 or 3, depending on the code.
    SetRequestState(entry.arg);
}

void CNetDVSDevice::OnChannelZeroValues(const RecvMessage& message, const RecvEntry&)
{
    // Words 1 to 4 live at table positions 0, 1, 3, 2.
    static constexpr int POSITION[4] = {0, 1, 3, 2};
    PUB_AutoLock guard(&m_requestLock);
    for (int word = 0; word < 4; ++word) {
        // Only the low byte of each word is kept; for example, 0x00000105 is stored as 5.
        m_channelValues[0][POSITION[word]] = uint8_t(Word(message.payload, uint32_t(word) * 4));
    }
}

void CNetDVSDevice::OnQrCodeResult(const RecvMessage& message, const RecvEntry&)
{
    const uint32_t result = Word(message.payload, 0);
    MORAVEL_LOG_FN(1, PROC_RECV_CMD, "set network qrcode result %d, mac: %s", int(result),
                   m_mac.c_str());
    m_qrCodeResult = int32_t(result);
    // Besides completing the request, this also sets m_statusEvent, which ConfigAPISet resets and
    // sets around an API request.
    SetRequestState(NetDVS::REQUEST_DONE);
    m_statusEvent.Set();
}

void CNetDVSDevice::OnUpgradeModeResult(const RecvMessage& message, const RecvEntry&)
{
    const uint32_t result = Word(message.payload, 0);
    MORAVEL_LOG_FN(1, PROC_RECV_CMD, "set upgrade mode result %d, mac: %s", int(result),
                   m_mac.c_str());
    m_upgradeModeResult = int32_t(result);
    SetRequestState(NetDVS::REQUEST_DONE);
    m_statusEvent.Set();
}

void CNetDVSDevice::OnUpgradeBegun(const RecvMessage&, const RecvEntry&)
{
    PUB_AutoLock guard(&m_statusLock);
    // Both upgrade-start codes reset the progress to 0; a previous m_upgradeError is left as it
    // is.
    m_upgradeProgress = 0;
}

void CNetDVSDevice::OnUpgradeProgress(const RecvMessage& message, const RecvEntry&)
{
    PUB_AutoLock guard(&m_statusLock);
    m_upgradeProgress = int32_t(Word(message.payload, 0));
}

void CNetDVSDevice::OnUpgradeFailed(const RecvMessage& message, const RecvEntry&)
{
    const uint32_t error = Word(message.payload, 0);
    MORAVEL_LOG_FN(2, PROC_RECV_CMD, "upgrade failed %d, mac: %s", int(error), m_mac.c_str());
    PUB_AutoLock guard(&m_statusLock);
    m_upgradeError = int32_t(error);
}

void CNetDVSDevice::OnDeviceRecord(const RecvMessage& message, const RecvEntry&)
{
    {
        PUB_AutoLock guard(&m_requestLock);
        // The table's minLength guarantees DEVICE_RECORD_SIZE bytes.
        std::memcpy(m_deviceRecord, message.payload, DEVICE_RECORD_SIZE);
        m_deviceRecordReady = true;
    }
    m_dataEvent.Set();
}

// Unlike OnReplyValue, this leaves m_requestState alone and wakes m_dataEvent instead. 0x01000213
// reads its word at offset 16, hence that entry's minLength of 20.
void CNetDVSDevice::OnDataValue(const RecvMessage& message, const RecvEntry& entry)
{
    {
        PUB_AutoLock guard(&m_requestLock);
        m_replyValues[entry.arg] = Word(message.payload, entry.offset);
    }
    m_dataEvent.Set();
}

void CNetDVSDevice::OnNameText(const RecvMessage& message, const RecvEntry&)
{
    // A length past the payload is cut to what arrived.
    const uint32_t announced = Word(message.payload, 0);
    // minLength 4 keeps this from wrapping. For example, a payload of 10 bytes that announces 100
    // keeps 6 bytes.
    const uint32_t available = message.length - 4;
    const uint32_t size = announced < available ? announced : available;
    {
        PUB_AutoLock guard(&m_requestLock);
        m_nameText.assign(reinterpret_cast<const char*>(message.payload + 4), size);
    }
    m_dataEvent.Set();
}

void CNetDVSDevice::OnParamBlock(const RecvMessage& message, const RecvEntry&)
{
    {
        PUB_AutoLock guard(&m_requestLock);
        m_paramBlock.assign(message.payload, message.payload + message.length);
        m_paramBlockReady = true;
    }
    m_blockEvent.Set();
}

void CNetDVSDevice::OnHttpReply(const RecvMessage& message, const RecvEntry&)
{
    // Only an API request in progress takes it, and only a param-0 reply.
    if (!m_httpReplyWanted || message.extra != 0) {
        return;
    }
    {
        PUB_AutoLock guard(&m_requestLock);
        // Only the first reply is kept until ArmApiReply clears the flags again.
        if (m_httpReplyWanted && !m_httpReplyReady) {
            m_httpReply.assign(message.payload, message.payload + message.length);
            // HandedOverApiReply strips this appended zero again.
            m_httpReply.push_back(0);
            m_httpReplyReady = true;
        }
    }
    // Wakes AwaitApiReplyHandedOver, which then looks for m_httpReplyReady.
    m_dataEvent.Set();
}

void CNetDVSDevice::OnMediaFrame(const RecvMessage& message, const RecvEntry& entry)
{
    uint8_t* header = message.payload;
    uint8_t* data = header + MEDIA_HEADER_SIZE;
    // The table's minLength of MEDIA_HEADER_SIZE keeps this from wrapping.
    const uint32_t dataLength = message.length - MEDIA_HEADER_SIZE;
    // The extended frame code always counts as marked. Otherwise header byte 0 must be 1, or byte
    // 0 must be 0 and byte 3 must be 1.
    const bool marked = message.code == REPLY_MEDIA_FRAME_EX || header[0] == 1 ||
                        (header[0] == 0 && header[3] == 1);
    MEDIA_FRAME_INFO info;
    // Shorter data has no 128 bytes to decipher and is passed on as it came.
    if (m_hello.dataEncrypt != 0 && marked && dataLength >= MEDIA_CIPHER_SIZE) {
        unsigned char block[MEDIA_CIPHER_SIZE];
        std::memcpy(block, data, sizeof(block));
        unsigned char* clear = nullptr;
        uint32_t clearLength = 0;
        const std::string key = SessionKeyText();
        bool allocated = GetDataEncryption()->DecryptCmdData(block, int(sizeof(block)), key.c_str(),
                                                             clear, clearLength);
        // When the result is missing or has another length, the data is left as it came and
        // deciphered is not set here.
        if (clear && clearLength == MEDIA_CIPHER_SIZE) {
            std::memcpy(data, clear, MEDIA_CIPHER_SIZE);
            info.deciphered = 1;
        }
        if (allocated) {
            delete[] clear;
        }
    }
    info.code = message.code;
    info.status = message.extra;
    info.header = header;
    info.data = data;
    info.dataLength = dataLength;
    info.loginWord36 = m_loginMediaWord;
    info.loginByte24 = m_loginMediaFlag;
    info.loginByte34 = m_loginMediaByte34;
    info.loginByte35 = m_loginMediaByte35;
    // The -1 length and the pointer to a stack record mark the call; header and data point into
    // the received payload and are valid only during the call.
    NotifyOwner(entry.arg, -1, &info, 0);
}
