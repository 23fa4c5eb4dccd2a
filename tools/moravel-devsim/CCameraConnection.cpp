/*
 * Simulates a camera's side of one connection to the configuration tool, with fault injection.
 * Start sends the hello, unless a fault closes the connection. Consume is a byte-level state
 * machine: link header, then frame header, then body, with Ignore discarding everything after a
 * refusal or a closing fault. The frame header decides where the body goes: a CConfigReceiver for
 * API and import payloads, a bounded buffer for table operations, or the login buffer. BodyDone
 * then dispatches to a handler that builds the reply. Reply wraps frames and applies wire faults,
 * and every byte leaves through Queue as ordered chunks in m_out with send times and close flags.
 */
#include "CCameraConnection.h"

#include "CAesEcbCipher.h"
#include "CDeviceCrypto.h"
#include "CLoginVerifier.h"

#include "CLogger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>

// Maps a table-served command to its required body length, the kind of answer and the reply code.
struct DEVICE_OPERATION
{
    enum class ANSWER
    {
        None,
        Block,        // the camera's text
        Record,       // 260 bytes starting with the camera's text
        Word,         // the command code, so a reply shows what it answers
        Qr,           // 1: accepted
        Bare,         // header only
        UpgradeStart, // begun now, 100 % after the next upgrade data
        UpgradeData,
    };
    uint32_t command;
    int32_t length; // -1: any
    ANSWER answer;
    // The reply code for answers that have one; 0 for None and UpgradeData.
    uint32_t reply;
};

namespace {

using ANSWER = DEVICE_OPERATION::ANSWER;
constexpr int32_t ANY = -1;
// Record answers are the MAC padded with NULs to this size.
constexpr std::size_t DEVICE_RECORD = 260;
// UpgradeData answers use this code, not their entry's reply.
constexpr uint32_t REPLY_UPGRADE_PROGRESS = 0x01000506;

// Sorted by command; lengths are the sizes the tool's commands have.
constexpr DEVICE_OPERATION OPERATIONS[] = {
    {0x0201, 4, ANSWER::None, 0},
    {0x0202, 4, ANSWER::None, 0},
    {0x0203, 4, ANSWER::None, 0},
    {0x0205, 0, ANSWER::None, 0},
    {0x0206, 0, ANSWER::Record, 0x01000201},
    {0x0208, 0, ANSWER::Block, 0x01000206},
    {0x020E, 0, ANSWER::Block, 0x01000206},
    {0x0212, ANY, ANSWER::Word, 0x0100020F},
    {0x0216, 260, ANSWER::Word, 0x0100020F},
    {0x0301, 16, ANSWER::None, 0},
    {0x0302, 0, ANSWER::None, 0},
    {0x0303, 12, ANSWER::None, 0},
    {0x0305, 4, ANSWER::None, 0},
    {0x030D, 0, ANSWER::Word, 0x01000302},
    {0x0326, 0, ANSWER::Word, 0x01000304},
    {0x0328, 0, ANSWER::Block, 0x01000306},
    {0x032C, 256, ANSWER::Qr, 0x01000308},
    {0x0401, 0, ANSWER::Block, 0x01000406},
    {0x0405, 0, ANSWER::Block, 0x01000405},
    {0x0406, 0, ANSWER::None, 0},
    {0x0408, ANY, ANSWER::None, 0},
    {0x0504, 0, ANSWER::UpgradeStart, 0x01000504},
    {0x0505, 0, ANSWER::Bare, 0x01000507},
    {0x0701, 0, ANSWER::Bare, 0x01000701},
    {0x0703, 0, ANSWER::None, 0},
    {0x0801, ANY, ANSWER::UpgradeData, 0},
    {0x0802, ANY, ANSWER::UpgradeData, 0},
    {0x0805, ANY, ANSWER::UpgradeData, 0},
    {0x0A02, ANY, ANSWER::UpgradeData, 0},
    {0x0C04, 4, ANSWER::None, 0},
    {0x0C05, ANY, ANSWER::Word, 0x01000C07},
    {0x0C06, 0, ANSWER::Block, 0x01000C08},
    {0x0C07, 0, ANSWER::None, 0},
};

const DEVICE_OPERATION* FindOperation(uint32_t command)
{
    // lower_bound relies on OPERATIONS being sorted by command. For 0x0213 it lands on 0x0216, the
    // command does not match, and the result is null.
    const auto* found = std::lower_bound(
        std::begin(OPERATIONS), std::end(OPERATIONS), command,
        [](const DEVICE_OPERATION& op, uint32_t wanted) { return op.command < wanted; });
    return found != std::end(OPERATIONS) && found->command == command ? found : nullptr;
}

} // namespace

CCameraConnection::CCameraConnection(const CAMERA_SETTINGS& camera, CEventRecorder& recorder,
                                     uint64_t id, uint64_t ordinal)
    : m_camera(camera), m_recorder(recorder), m_id(id), m_ordinal(ordinal)
{}

CCameraConnection::~CCameraConnection() = default;

void CCameraConnection::Start(const std::string& peer, uint64_t nowMs)
{
    m_recorder.Event(m_camera.mac, m_id, "connect",
                     {{"peer", peer}, {"listen", m_camera.ListenText()}});
    // Nothing is read, and an empty close-after chunk ends the connection as soon as it is sent.
    if (m_camera.fault.kind == FAULT_KIND::CloseOnConnect) {
        m_state = IN_STATE::Ignore;
        Queue({}, nowMs, true);
        return;
    }
    std::string hello = CWireFormat::Hello(m_camera);
    if (m_camera.fault.kind == FAULT_KIND::ShortHello) {
        // Fewer than 64 bytes, then nothing more: the tool's hello read must time out.
        hello.resize(CWireFormat::HELLO / 2);
        // Input is ignored, so the tool gets nothing beyond the short hello.
        m_state = IN_STATE::Ignore;
    }
    m_recorder.Event(m_camera.mac, m_id, "hello-sent", {{"bytes", hello.size()}});
    // fail-first:N: the hello of each of the first N connections is their last word.
    const bool failing = m_camera.fault.kind == FAULT_KIND::FailFirst &&
                         m_ordinal <= static_cast<uint64_t>(m_camera.fault.value);
    // For a failing connection, the hello is still queued but marked close-after, and all input is
    // ignored.
    if (failing) {
        m_state = IN_STATE::Ignore;
    }
    Queue(std::move(hello), nowMs, failing);
}

void CCameraConnection::Consume(const uint8_t* data, std::size_t length, uint64_t nowMs)
{
    // One read may span several states, such as a header's last bytes plus the start of a body, so
    // the loop continues until the buffer is used up.
    while (length > 0) {
        switch (m_state) {
        case IN_STATE::Ignore:
            return;
        case IN_STATE::LinkHeader:
        case IN_STATE::FrameHeader: {
            const std::size_t want = m_state == IN_STATE::LinkHeader ? CWireFormat::LINK_HEADER
                                                                     : CWireFormat::FRAME_HEADER;
            // Header bytes accumulate across reads, and take never reaches past the current
            // header.
            const std::size_t take = std::min(length, want - m_headerHave);
            std::memcpy(m_header + m_headerHave, data, take);
            m_headerHave += take;
            data += take;
            length -= take;
            if (m_headerHave == want) {
                // The counter is reset before the handler runs, because the handler changes the
                // state.
                m_headerHave = 0;
                if (m_state == IN_STATE::LinkHeader) {
                    LinkHeaderDone(nowMs);
                } else {
                    FrameHeaderDone(nowMs);
                }
            }
            break;
        }
        case IN_STATE::Body: {
            // take stops at the end of this body; any remaining bytes start the next link header.
            const std::size_t take = std::min<std::size_t>(length, m_bodyLength - m_bodyHave);
            if (m_receiver) {
                m_receiver->Feed(data, take);
            } else if (m_operation != nullptr) {
                // Only the first OPERATION_KEPT bytes of an operation body are kept, such as the
                // QR text. The rest is counted but dropped.
                const std::size_t room =
                    m_bodyHave < OPERATION_KEPT ? OPERATION_KEPT - m_bodyHave : 0;
                m_operationBody.append(reinterpret_cast<const char*>(data), std::min(take, room));
            } else {
                // Only a non-v3 login reaches this branch, and its length was already checked
                // against LOGIN_REQUEST, which bounds this copy.
                std::memcpy(m_login + m_bodyHave, data, take);
            }
            m_bodyHave += static_cast<uint32_t>(take);
            data += take;
            length -= take;
            if (m_bodyHave == m_bodyLength) {
                BodyDone(nowMs);
            }
            break;
        }
        }
    }
}

void CCameraConnection::LinkHeaderDone(uint64_t now)
{
    // The link magic is the four ASCII characters "1111".
    if (std::memcmp(m_header, "1111", 4) != 0) {
        Refuse("link header magic is not \"1111\"", now);
        return;
    }
    // The length is read as signed because -1 marks a fragment.
    const auto length = static_cast<int32_t>(CWireFormat::ReadLe32(m_header + 4));
    if (length == 0) {
        // A keep-alive leaves the state at LinkHeader, so the next bytes are another link header.
        return; // keep-alive
    }
    if (length == -1) {
        Refuse("fragmented message from the tool (the tool sends whole messages)", now);
        return;
    }
    // The length must hold a frame header and at most MAX_BODY more bytes, which caps any body the
    // receiver must take. For example, a length of 4 is refused.
    if (length < static_cast<int32_t>(CWireFormat::FRAME_HEADER) ||
        static_cast<uint32_t>(length) > MAX_BODY + CWireFormat::FRAME_HEADER) {
        Refuse("link length " + std::to_string(length) + " is not a frame", now);
        return;
    }
    // Kept so the frame header's own body length can be checked against it.
    m_linkLength = static_cast<uint32_t>(length);
    m_state = IN_STATE::FrameHeader;
}

void CCameraConnection::FrameHeaderDone(uint64_t now)
{
    m_command = CWireFormat::ReadLe32(m_header);
    const uint32_t param = CWireFormat::ReadLe32(m_header + 4);
    const uint32_t reserved = CWireFormat::ReadLe32(m_header + 8);
    m_bodyLength = CWireFormat::ReadLe32(m_header + 12);
    m_bodyHave = 0;
    // Per-message state is reset so an earlier operation or body cannot carry into this message.
    m_operation = nullptr;
    m_operationBody.clear();
    // Every request is recorded before it is checked, so refused ones appear too.
    m_recorder.Event(m_camera.mac, m_id, "request",
                     {{"command", CWireFormat::Hex(m_command)}, {"length", m_bodyLength}});
    if (m_bodyLength != m_linkLength - CWireFormat::FRAME_HEADER) {
        Refuse("frame length " + std::to_string(m_bodyLength) + " does not match link length " +
                   std::to_string(m_linkLength),
               now);
        return;
    }
    if (param != 0 || reserved != 0) {
        Refuse("frame header param and reserved words must be 0", now);
        return;
    }
    // A v3 camera serves only import. A v4 camera serves login, API and table operations, and the
    // operations are refused before a login.
    const bool v3 = m_camera.IsV3();
    if (m_command == CWireFormat::CMD_LOGIN && !v3) {
        if (m_bodyLength != CWireFormat::LOGIN_REQUEST) {
            Refuse("login request of " + std::to_string(m_bodyLength) + " bytes, not 116", now);
            return;
        }
    } else if (m_command == CWireFormat::CMD_API && !v3) {
        const std::string key =
            m_camera.dataEncryption ? CDeviceCrypto::SessionKeyText(m_camera.loginNonce) : "";
        m_receiver =
            std::make_unique<CConfigReceiver>(CConfigReceiver::KIND::Api, m_bodyLength, key,
                                              m_loggedIn, m_recorder, m_camera.mac, m_id);
    } else if (m_command == CWireFormat::CMD_IMPORT && v3) {
        // Import is passed true as logged in, so it needs no login.
        m_receiver = std::make_unique<CConfigReceiver>(CConfigReceiver::KIND::Import, m_bodyLength,
                                                       "", true, m_recorder, m_camera.mac, m_id);
    } else if (const DEVICE_OPERATION* op = v3 ? nullptr : FindOperation(m_command)) {
        if (!m_loggedIn) {
            Refuse("command " + CWireFormat::Hex(m_command) + " before a successful login", now);
            return;
        }
        // An ANY entry accepts a body of any length.
        if (op->length != ANY && m_bodyLength != static_cast<uint32_t>(op->length)) {
            Refuse("command " + CWireFormat::Hex(m_command) + " of " +
                       std::to_string(m_bodyLength) + " bytes, not " + std::to_string(op->length),
                   now);
            return;
        }
        m_operation = op;
    } else {
        Refuse("command " + CWireFormat::Hex(m_command) + " is not served by a " +
                   (v3 ? "v3" : "v4") + " camera",
               now);
        return;
    }
    m_state = IN_STATE::Body;
    // A zero-length body is finished at once; otherwise it would wait for bytes that never come.
    if (m_bodyLength == 0) {
        BodyDone(now);
    }
}

void CCameraConnection::BodyDone(uint64_t now)
{
    // The state returns to LinkHeader first, so a handler's Refuse can still switch it to Ignore.
    m_state = IN_STATE::LinkHeader;
    // Dispatch order: login and API by command, then a table operation, and otherwise import, the
    // only remaining command that passed FrameHeaderDone.
    if (m_command == CWireFormat::CMD_LOGIN) {
        LoginDone(now);
    } else if (m_command == CWireFormat::CMD_API) {
        ApiDone(now);
    } else if (m_operation != nullptr) {
        OperationDone(now);
    } else {
        ImportDone(now);
    }
    m_receiver.reset();
    // Refuses a tool that keeps sending while too many chunks wait to be sent. The check on Ignore
    // avoids refusing a second time after a handler already refused.
    if (m_out.size() > MAX_QUEUED && m_state != IN_STATE::Ignore) {
        Refuse("too many requests waiting for replies", now);
    }
}

void CCameraConnection::LoginDone(uint64_t now)
{
    // The verifier's result comes first, then a login fault overrides it, keeping the verifier's
    // own reason in brackets.
    LOGIN_CHECK check = CLoginVerifier::Check(m_camera, m_login);
    if (m_camera.fault.kind == FAULT_KIND::WrongPassword ||
        m_camera.fault.kind == FAULT_KIND::LoginCode) {
        check.accepted = false;
        check.code = m_camera.fault.kind == FAULT_KIND::WrongPassword
                         ? CLoginVerifier::CODE_WRONG_CREDENTIALS
                         : static_cast<int32_t>(m_camera.fault.value);
        check.reason = "fault " + m_camera.fault.text +
                       (check.reason.empty() ? "" : " (and " + check.reason + ")");
    }
    if (!check.accepted) {
        MORAVEL_LOG(2, "login refused %d: %s, mac: %s", check.code, check.reason.c_str(),
                    m_camera.mac.c_str());
        m_recorder.Event(m_camera.mac, m_id, "login-refused",
                         {{"code", check.code}, {"reason", check.reason}});
        std::string payload;
        // A refused login is answered with the code as a little-endian 32-bit word.
        CWireFormat::AppendLe32(payload, static_cast<uint32_t>(check.code));
        Reply(CWireFormat::REPLY_LOGIN_FAILED, payload, now, {{"code", check.code}});
        return;
    }
    // This flag gates the table operations and decides whether an API request is accepted.
    m_loggedIn = true;
    m_recorder.Event(m_camera.mac, m_id, "login-accepted", {{"loginMode", check.loginMode}});
    // With DropAfterLogin, the success reply is the connection's last chunk.
    Reply(CWireFormat::REPLY_LOGIN_OK, CWireFormat::LoginSuccessPayload(m_camera), now, {},
          m_camera.fault.kind == FAULT_KIND::DropAfterLogin);
}

void CCameraConnection::ApiDone(uint64_t now)
{
    const RECEIVE_RESULT result = m_receiver->Finish();
    // A Status fault replaces the configured API status.
    int status = m_camera.fault.kind == FAULT_KIND::Status ? static_cast<int>(m_camera.fault.value)
                                                           : m_camera.apiStatus;
    if (!m_loggedIn || !result.ok) {
        // Without a login the status is 401; otherwise it is the receiver's status and reason.
        status = m_loggedIn ? result.status : 401;
        const std::string reason =
            m_loggedIn ? result.reason : "\"ImportFacConf\" before a successful login";
        MORAVEL_LOG(2, "request refused: %s, mac: %s", reason.c_str(), m_camera.mac.c_str());
        m_recorder.Event(m_camera.mac, m_id, "refused", {{"reason", reason}});
    } else {
        m_recorder.Event(m_camera.mac, m_id, "received",
                         {{"bytes", result.payloadBytes}, {"recorded", result.recorded}});
        // A Chatty camera answers an accepted API request with alarms instead of a reply.
        if (StartChatter(now)) {
            return;
        }
    }
    std::string text = CWireFormat::StatusText(status);
    if (m_camera.dataEncryption) {
        // The text is padded with NULs to whole AES blocks; for example, 20 bytes become 32.
        text.resize((text.size() + CAesEcbCipher::BLOCK - 1) / CAesEcbCipher::BLOCK *
                        CAesEcbCipher::BLOCK,
                    '\0');
        // The key is derived from the session key text for this camera's login nonce.
        CAesEcbCipher cipher(
            CDeviceCrypto::AesKeyFromText(CDeviceCrypto::SessionKeyText(m_camera.loginNonce)),
            true);
        auto* bytes = reinterpret_cast<uint8_t*>(text.data());
        cipher.Process(bytes, bytes, text.size());
    }
    Reply(CWireFormat::REPLY_API, text, now, {{"status", status}});
}

void CCameraConnection::ImportDone(uint64_t now)
{
    const RECEIVE_RESULT result = m_receiver->Finish();
    if (!result.ok) {
        Refuse(result.reason, now);
        return;
    }
    m_recorder.Event(m_camera.mac, m_id, "received",
                     {{"bytes", result.payloadBytes}, {"recorded", result.recorded}});
    if (StartChatter(now)) {
        return;
    }
    std::string payload;
    // The import reply is the configured value as a little-endian word.
    CWireFormat::AppendLe32(payload, static_cast<uint32_t>(m_camera.importReply));
    Reply(CWireFormat::REPLY_IMPORT, payload, now, {{"value", m_camera.importReply}});
}

void CCameraConnection::OperationDone(uint64_t now)
{
    const DEVICE_OPERATION& op = *m_operation;
    // Cleared before the answer is built, so the next frame starts without an operation.
    m_operation = nullptr;
    std::string payload;
    nlohmann::json fields = {{"request", CWireFormat::Hex(op.command)}};
    switch (op.answer) {
    case ANSWER::None:
        // None answers nothing, and no reply event is recorded.
        return;
    case ANSWER::Block:
        payload = m_camera.mac;
        break;
    case ANSWER::Record:
        payload = m_camera.mac;
        payload.resize(DEVICE_RECORD, '\0');
        break;
    case ANSWER::Word:
        // Word echoes the command code, so the tool can tell which request is being answered.
        CWireFormat::AppendLe32(payload, op.command);
        fields["value"] = op.command;
        break;
    case ANSWER::Qr:
        CWireFormat::AppendLe32(payload, 1);
        fields["value"] = 1;
        // The QR text is the kept body up to its first NUL, or the whole kept body if it has none.
        fields["text"] = m_operationBody.substr(0, m_operationBody.find('\0'));
        break;
    case ANSWER::Bare:
        break;
    case ANSWER::UpgradeStart:
        // Only after UpgradeStart does a data frame get a progress reply; earlier data frames get
        // nothing.
        m_upgradeStarted = true;
        CWireFormat::AppendLe32(payload, 0);
        break;
    case ANSWER::UpgradeData:
        if (!m_upgradeStarted) {
            return;
        }
        // One data frame is the whole image here.
        m_upgradeStarted = false;
        CWireFormat::AppendLe32(payload, 100);
        // Progress goes out under REPLY_UPGRADE_PROGRESS because the data entries have no reply
        // code.
        Reply(REPLY_UPGRADE_PROGRESS, payload, now,
              {{"request", CWireFormat::Hex(op.command)}, {"percent", 100}});
        return;
    }
    Reply(op.reply, payload, now, std::move(fields));
}

void CCameraConnection::Reply(uint32_t code, const std::string& payload, uint64_t now,
                              nlohmann::json fields, bool closeAfter)
{
    const CAMERA_FAULT& fault = m_camera.fault;
    // NoReply drops every reply and NoApiReply only API replies, both without recording a reply
    // event.
    if (fault.kind == FAULT_KIND::NoReply ||
        (fault.kind == FAULT_KIND::NoApiReply && code == CWireFormat::REPLY_API)) {
        return;
    }
    const std::string frame = CWireFormat::Frame(code, 0, payload);
    std::string wire;
    // NotifyFirst sends a record notification with words 1 and 0 and an alarm with word 1 ahead of
    // the reply, in the same chunk.
    if (fault.kind == FAULT_KIND::NotifyFirst) {
        std::string record;
        CWireFormat::AppendLe32(record, 1);
        CWireFormat::AppendLe32(record, 0);
        wire += CWireFormat::LinkMessage(CWireFormat::Frame(CWireFormat::NOTIFY_RECORD, 0, record));
        std::string alarm;
        CWireFormat::AppendLe32(alarm, 1);
        wire += CWireFormat::LinkMessage(CWireFormat::Frame(CWireFormat::NOTIFY_ALARM, 0, alarm));
    }
    if (fault.kind == FAULT_KIND::KeepaliveNoise) {
        // KeepaliveNoise puts two keep-alives before the reply and one after it.
        wire += CWireFormat::KeepAlive() + CWireFormat::KeepAlive();
    }
    if (fault.kind == FAULT_KIND::Fragment) {
        // The frame is split by Fragments using fault.value, with a message id that grows by one
        // for each fragmented reply.
        wire += CWireFormat::Fragments(frame, static_cast<int>(fault.value), ++m_messageId);
    } else if (fault.kind == FAULT_KIND::BadMagic) {
        // BadMagic sends "2222" where the tool expects "1111".
        wire += CWireFormat::LinkMessage(frame, "2222");
    } else {
        wire += CWireFormat::LinkMessage(frame);
    }
    if (fault.kind == FAULT_KIND::KeepaliveNoise) {
        wire += CWireFormat::KeepAlive();
    }
    fields["command"] = CWireFormat::Hex(code);
    m_recorder.Event(m_camera.mac, m_id, "reply", fields);
    // A dripping reply is held back by the gap and queued with the gap as its drip interval.
    if (fault.kind == FAULT_KIND::Drip) {
        const auto gap = static_cast<uint64_t>(fault.value);
        Queue(std::move(wire), now + gap, closeAfter, gap);
        return;
    }
    // now is a whole millisecond rounded down: one more keeps a slow reply
    // from leaving before its full delay.
    const uint64_t delay =
        fault.kind == FAULT_KIND::Slow ? static_cast<uint64_t>(fault.value) + 1 : 0;
    Queue(std::move(wire), now + delay, closeAfter);
}

bool CCameraConnection::StartChatter(uint64_t now)
{
    if (m_camera.fault.kind != FAULT_KIND::Chatty) {
        return false;
    }
    m_recorder.Event(m_camera.mac, m_id, "chatter", {{"everyMs", m_camera.fault.value}});
    // Refill adds one alarm only when nothing is waiting. Alarms therefore keep coming roughly
    // fault.value ms apart for as long as Refill is called after each one is sent.
    m_chattering = true;
    Refill(now);
    return true;
}

bool CCameraConnection::Refill(uint64_t nowMs)
{
    // Nothing is added when chatter is off, a chunk is still waiting, or the connection is being
    // refused or closed.
    if (!m_chattering || !m_out.empty() || m_state == IN_STATE::Ignore) {
        return false;
    }
    std::string alarm;
    CWireFormat::AppendLe32(alarm, 1);
    Queue(CWireFormat::LinkMessage(CWireFormat::Frame(CWireFormat::NOTIFY_ALARM, 0, alarm)),
          nowMs + static_cast<uint64_t>(m_camera.fault.value), false);
    return true;
}

void CCameraConnection::Refuse(const std::string& reason, uint64_t now)
{
    MORAVEL_LOG(2, "request refused: %s, mac: %s", reason.c_str(), m_camera.mac.c_str());
    m_recorder.Event(m_camera.mac, m_id, "refused", {{"reason", reason}});
    // All later input is dropped and any receiver is released. The empty close chunk is queued
    // behind earlier replies, so those still leave before the close.
    m_state = IN_STATE::Ignore;
    m_receiver.reset();
    Queue({}, now, true);
}

void CCameraConnection::Queue(std::string bytes, uint64_t notBefore, bool closeAfter,
                              uint64_t dripMs)
{
    // Replies leave in order even when an earlier one is held back.
    m_lastNotBefore = std::max(m_lastNotBefore, notBefore);
    OUT_CHUNK chunk;
    chunk.bytes = std::move(bytes);
    chunk.notBefore = m_lastNotBefore;
    chunk.dripMs = dripMs;
    chunk.closeAfter = closeAfter;
    m_out.push_back(std::move(chunk));
}

void CCameraConnection::Closed(const std::string& reason)
{
    // The only effect of a close is this disconnect event with its reason.
    m_recorder.Event(m_camera.mac, m_id, "disconnect", {{"reason", reason}});
}
