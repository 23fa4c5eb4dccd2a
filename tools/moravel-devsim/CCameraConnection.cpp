#include "CCameraConnection.h"

#include "CAesEcbCipher.h"
#include "CDeviceCrypto.h"
#include "CLoginVerifier.h"

#include "CLogger.h"

#include <algorithm>
#include <cstring>

CCameraConnection::CCameraConnection(const CAMERA_SETTINGS& camera, CEventRecorder& recorder,
                                     uint64_t id)
    : m_camera(camera), m_recorder(recorder), m_id(id)
{}

CCameraConnection::~CCameraConnection() = default;

void CCameraConnection::Start(const std::string& peer, uint64_t nowMs)
{
    m_recorder.Event(m_camera.mac, m_id, "connect",
                     {{"peer", peer}, {"listen", m_camera.ListenText()}});
    if (m_camera.fault.kind == FAULT_KIND::CloseOnConnect) {
        m_state = IN_STATE::Ignore;
        Queue({}, nowMs, true);
        return;
    }
    std::string hello = CWireFormat::Hello(m_camera);
    if (m_camera.fault.kind == FAULT_KIND::ShortHello) {
        // Fewer than 64 bytes, then nothing more: the tool's hello read must time out.
        hello.resize(CWireFormat::HELLO / 2);
        m_state = IN_STATE::Ignore;
    }
    m_recorder.Event(m_camera.mac, m_id, "hello-sent", {{"bytes", hello.size()}});
    Queue(std::move(hello), nowMs, false);
}

void CCameraConnection::Consume(const uint8_t* data, std::size_t length, uint64_t nowMs)
{
    while (length > 0) {
        switch (m_state) {
        case IN_STATE::Ignore:
            return;
        case IN_STATE::LinkHeader:
        case IN_STATE::FrameHeader: {
            const std::size_t want = m_state == IN_STATE::LinkHeader ? CWireFormat::LINK_HEADER
                                                                     : CWireFormat::FRAME_HEADER;
            const std::size_t take = std::min(length, want - m_headerHave);
            std::memcpy(m_header + m_headerHave, data, take);
            m_headerHave += take;
            data += take;
            length -= take;
            if (m_headerHave == want) {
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
            const std::size_t take = std::min<std::size_t>(length, m_bodyLength - m_bodyHave);
            if (m_receiver) {
                m_receiver->Feed(data, take);
            } else {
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
    if (std::memcmp(m_header, "1111", 4) != 0) {
        Refuse("link header magic is not \"1111\"", now);
        return;
    }
    const auto length = static_cast<int32_t>(CWireFormat::ReadLe32(m_header + 4));
    if (length == 0) {
        return; // keep-alive
    }
    if (length == -1) {
        Refuse("fragmented message from the tool (the tool sends whole messages)", now);
        return;
    }
    if (length < static_cast<int32_t>(CWireFormat::FRAME_HEADER) ||
        static_cast<uint32_t>(length) > MAX_BODY + CWireFormat::FRAME_HEADER) {
        Refuse("link length " + std::to_string(length) + " is not a frame", now);
        return;
    }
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
        m_receiver = std::make_unique<CConfigReceiver>(CConfigReceiver::KIND::Import, m_bodyLength,
                                                       "", true, m_recorder, m_camera.mac, m_id);
    } else {
        Refuse("command " + CWireFormat::Hex(m_command) + " is not served by a " +
                   (v3 ? "v3" : "v4") + " camera",
               now);
        return;
    }
    m_state = IN_STATE::Body;
    if (m_bodyLength == 0) {
        BodyDone(now);
    }
}

void CCameraConnection::BodyDone(uint64_t now)
{
    m_state = IN_STATE::LinkHeader;
    if (m_command == CWireFormat::CMD_LOGIN) {
        LoginDone(now);
    } else if (m_command == CWireFormat::CMD_API) {
        ApiDone(now);
    } else {
        ImportDone(now);
    }
    m_receiver.reset();
    if (m_out.size() > MAX_QUEUED && m_state != IN_STATE::Ignore) {
        Refuse("too many requests waiting for replies", now);
    }
}

void CCameraConnection::LoginDone(uint64_t now)
{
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
        CWireFormat::AppendLe32(payload, static_cast<uint32_t>(check.code));
        Reply(CWireFormat::REPLY_LOGIN_FAILED, payload, now, {{"code", check.code}});
        return;
    }
    m_loggedIn = true;
    m_recorder.Event(m_camera.mac, m_id, "login-accepted", {{"loginMode", check.loginMode}});
    Reply(CWireFormat::REPLY_LOGIN_OK, CWireFormat::LoginSuccessPayload(m_camera), now, {},
          m_camera.fault.kind == FAULT_KIND::DropAfterLogin);
}

void CCameraConnection::ApiDone(uint64_t now)
{
    const RECEIVE_RESULT result = m_receiver->Finish();
    int status = m_camera.fault.kind == FAULT_KIND::Status ? static_cast<int>(m_camera.fault.value)
                                                           : m_camera.apiStatus;
    if (!m_loggedIn || !result.ok) {
        status = m_loggedIn ? result.status : 401;
        const std::string reason =
            m_loggedIn ? result.reason : "\"ImportFacConf\" before a successful login";
        MORAVEL_LOG(2, "request refused: %s, mac: %s", reason.c_str(), m_camera.mac.c_str());
        m_recorder.Event(m_camera.mac, m_id, "refused", {{"reason", reason}});
    } else {
        m_recorder.Event(m_camera.mac, m_id, "received",
                         {{"bytes", result.payloadBytes}, {"recorded", result.recorded}});
    }
    std::string text = CWireFormat::StatusText(status);
    if (m_camera.dataEncryption) {
        text.resize((text.size() + CAesEcbCipher::BLOCK - 1) / CAesEcbCipher::BLOCK *
                        CAesEcbCipher::BLOCK,
                    '\0');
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
    std::string payload;
    CWireFormat::AppendLe32(payload, static_cast<uint32_t>(m_camera.importReply));
    Reply(CWireFormat::REPLY_IMPORT, payload, now, {{"value", m_camera.importReply}});
}

void CCameraConnection::Reply(uint32_t code, const std::string& payload, uint64_t now,
                              nlohmann::json fields, bool closeAfter)
{
    const CAMERA_FAULT& fault = m_camera.fault;
    if (fault.kind == FAULT_KIND::NoReply ||
        (fault.kind == FAULT_KIND::NoApiReply && code == CWireFormat::REPLY_API)) {
        return;
    }
    const std::string frame = CWireFormat::Frame(code, 0, payload);
    std::string wire;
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
        wire += CWireFormat::KeepAlive() + CWireFormat::KeepAlive();
    }
    if (fault.kind == FAULT_KIND::Fragment) {
        wire += CWireFormat::Fragments(frame, static_cast<int>(fault.value), ++m_messageId);
    } else if (fault.kind == FAULT_KIND::BadMagic) {
        wire += CWireFormat::LinkMessage(frame, "2222");
    } else {
        wire += CWireFormat::LinkMessage(frame);
    }
    if (fault.kind == FAULT_KIND::KeepaliveNoise) {
        wire += CWireFormat::KeepAlive();
    }
    fields["command"] = CWireFormat::Hex(code);
    m_recorder.Event(m_camera.mac, m_id, "reply", fields);
    const uint64_t delay = fault.kind == FAULT_KIND::Slow ? static_cast<uint64_t>(fault.value) : 0;
    Queue(std::move(wire), now + delay, closeAfter);
}

void CCameraConnection::Refuse(const std::string& reason, uint64_t now)
{
    MORAVEL_LOG(2, "request refused: %s, mac: %s", reason.c_str(), m_camera.mac.c_str());
    m_recorder.Event(m_camera.mac, m_id, "refused", {{"reason", reason}});
    m_state = IN_STATE::Ignore;
    m_receiver.reset();
    Queue({}, now, true);
}

void CCameraConnection::Queue(std::string bytes, uint64_t notBefore, bool closeAfter)
{
    // Replies leave in order even when an earlier one is held back.
    m_lastNotBefore = std::max(m_lastNotBefore, notBefore);
    OUT_CHUNK chunk;
    chunk.bytes = std::move(bytes);
    chunk.notBefore = m_lastNotBefore;
    chunk.closeAfter = closeAfter;
    m_out.push_back(std::move(chunk));
}

void CCameraConnection::Closed(const std::string& reason)
{
    m_recorder.Event(m_camera.mac, m_id, "disconnect", {{"reason", reason}});
}
