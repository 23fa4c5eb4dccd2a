#pragma once

#include "CFleetConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What travels on a camera connection, from the camera's side: the 64-byte
// hello, the link header "1111" + length, the 16-byte frame header, and the
// replies a camera writes.
class CWireFormat
{
public:
    static constexpr std::size_t LINK_HEADER = 8;
    static constexpr std::size_t FRAME_HEADER = 16;
    static constexpr std::size_t HELLO = 64;
    // 116 = 4 + 32 + 32 + 4 + 32 + 6 + 2 + 4: the login request
    static constexpr std::size_t LOGIN_REQUEST = 116;
    static constexpr std::size_t API_NAME = 64;
    // Login reply payload: the tool reads up to byte 109.
    static constexpr std::size_t LOGIN_REPLY = 112;

    static constexpr uint32_t CMD_LOGIN = 0x0101;
    static constexpr uint32_t CMD_API = 0x0411;
    static constexpr uint32_t CMD_IMPORT = 0x0D01;
    static constexpr uint32_t REPLY_LOGIN_OK = 0x01000101;
    static constexpr uint32_t REPLY_LOGIN_FAILED = 0x01000102;
    static constexpr uint32_t REPLY_API = 0x0100040F;
    static constexpr uint32_t REPLY_IMPORT = 0x01000D01;
    // Unrelated notifications a camera may push at any time.
    static constexpr uint32_t NOTIFY_RECORD = 0x01000B01;
    static constexpr uint32_t NOTIFY_ALARM = 0x01002002;

    static uint32_t ReadLe32(const uint8_t* p);
    static void WriteLe32(uint8_t* p, uint32_t value);
    static void AppendLe32(std::string& out, uint32_t value);

    static std::string Hello(const CAMERA_SETTINGS& camera);
    // Frame header (code, param, 0, length) and payload.
    static std::string Frame(uint32_t code, uint32_t param, std::string_view payload);
    // Link header with the given magic, then body.
    static std::string LinkMessage(std::string_view body, std::string_view magic = "1111");
    static std::string KeepAlive();
    // The body as count fragments (fewer when the body is shorter), each a
    // header with length -1, the descriptor and its bytes, on channel 0.
    static std::string Fragments(std::string_view body, int count, int32_t messageId);

    static std::string LoginSuccessPayload(const CAMERA_SETTINGS& camera);
    // "HTTP/1.1 <status> <reason>\r\n" and an empty header block.
    static std::string StatusText(int status);
    static std::string Hex(uint32_t value);
};
