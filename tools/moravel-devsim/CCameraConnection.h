#pragma once

#include "CConfigReceiver.h"
#include "CEventRecorder.h"
#include "CFleetConfig.h"
#include "CWireFormat.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

// Bytes the camera sends, in order; notBefore delays them (slow:MS). A
// dripping chunk goes out one byte every dripMs, and is still one reply.
struct OUT_CHUNK
{
    std::string bytes;
    std::size_t sent = 0;
    uint64_t notBefore = 0; // monotonic ms: of the next byte when dripping
    uint64_t dripMs = 0;
    bool closeAfter = false;
};

// A command a logged-in v4 camera answers besides the API request.
struct DEVICE_OPERATION;

// The camera's side of one TCP connection, without the socket: it reads what
// the tool writes, piece by piece as it arrives, checks it, and queues what
// the camera answers. Its memory stays small whatever the peer sends: fixed
// headers, the 116-byte login and the streaming body receiver.
class CCameraConnection
{
public:
    // Longest request body a camera takes (a 5 MB profile fits many times).
    static constexpr uint32_t MAX_BODY = 64u << 20;
    // Replies waiting to go out before the camera stops taking requests.
    static constexpr std::size_t MAX_QUEUED = 64;
    // Operation body bytes kept; the rest (upgrade images) is counted only.
    static constexpr std::size_t OPERATION_KEPT = 1024;

    // ordinal: this connection's number among the camera's, from 1.
    CCameraConnection(const CAMERA_SETTINGS& camera, CEventRecorder& recorder, uint64_t id,
                      uint64_t ordinal);
    ~CCameraConnection();
    CCameraConnection(const CCameraConnection&) = delete;
    CCameraConnection& operator=(const CCameraConnection&) = delete;

    // Right after accept: records the connection and queues the hello.
    void Start(const std::string& peer, uint64_t nowMs);
    void Consume(const uint8_t* data, std::size_t length, uint64_t nowMs);
    std::deque<OUT_CHUNK>& Output() { return m_out; }
    // The output has drained: a chatty camera queues its next notification.
    // True when something was queued.
    bool Refill(uint64_t nowMs);
    // The socket is gone; records why.
    void Closed(const std::string& reason);

private:
    enum class IN_STATE
    {
        LinkHeader,
        FrameHeader,
        Body,
        Ignore, // refused or short hello: input is read and dropped
    };

    void LinkHeaderDone(uint64_t now);
    void FrameHeaderDone(uint64_t now);
    void BodyDone(uint64_t now);
    void LoginDone(uint64_t now);
    void ApiDone(uint64_t now);
    void ImportDone(uint64_t now);
    void OperationDone(uint64_t now);
    // Queues one reply frame, shaped by the camera's fault.
    void Reply(uint32_t code, const std::string& payload, uint64_t now, nlohmann::json fields,
               bool closeAfter = false);
    // Reports the request and closes the connection once queued bytes are out.
    void Refuse(const std::string& reason, uint64_t now);
    void Queue(std::string bytes, uint64_t notBefore, bool closeAfter, uint64_t dripMs = 0);
    // chatty:MS: from now on notifications instead of the answer.
    bool StartChatter(uint64_t now);

    const CAMERA_SETTINGS& m_camera;
    CEventRecorder& m_recorder;
    uint64_t m_id;
    uint64_t m_ordinal;
    IN_STATE m_state = IN_STATE::LinkHeader;
    uint8_t m_header[CWireFormat::FRAME_HEADER] = {};
    std::size_t m_headerHave = 0;
    uint32_t m_linkLength = 0;
    uint32_t m_command = 0;
    uint32_t m_bodyLength = 0;
    uint32_t m_bodyHave = 0;
    uint8_t m_login[CWireFormat::LOGIN_REQUEST] = {};
    std::unique_ptr<CConfigReceiver> m_receiver;
    // The device operation being received, and the first bytes of its body.
    const DEVICE_OPERATION* m_operation = nullptr;
    std::string m_operationBody;
    bool m_upgradeStarted = false;
    bool m_loggedIn = false;
    int32_t m_messageId = 0;
    uint64_t m_lastNotBefore = 0;
    bool m_chattering = false;
    std::deque<OUT_CHUNK> m_out;
};
