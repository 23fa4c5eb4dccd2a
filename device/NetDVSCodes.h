#pragma once

#include <cstdint>

// Numbers that the device session hands to its owners and that they compare
// against. The values are fixed by the devices and by the callers that
// already use them; only the names are ours.
namespace NetDVS {

// Results of the session's operations. A plain enum: the session's virtual
// operations hand them out as the numbers their callers already compare
// against. One name per meaning; some meanings share a number.
enum Result : int
{
    OK = 0,
    LOGIN_UNKNOWN_USER = 1, // login refused with device code 2
    LOGIN_REFUSED_CODE13 = 5,
    LOGIN_REFUSED = 6, // device codes 0, 3, 4; name or password too long
    // The send failed, the link was lost or an awaited answer did not come in
    // time (a deadline counts as a missing answer).
    NO_ANSWER = 4,
    UPGRADE_FAILED = 8,
    UNSUPPORTED = 11, // also: a login cipher nobody registered
    ACCESS_REFUSED = 12,
    GENERATION_TOO_OLD = 13,
    GENERATION_TOO_NEW = 14,
    // 15, three meanings under the one number callers know:
    NO_SESSION = 15,   // no connection, or no whole hello
    WAIT_RAN_OUT = 15, // a bounded wait (a number of polls) ran out
    DECLINED = 15,     // a request the device refused, or one the session cannot make
    // No connection because the station had no file descriptor left.
    NO_DESCRIPTORS = 16,
    NO_QR_CODE_ANSWER = 18,
    NO_MEMORY = 65535,
};

// What LogIn returns for the device's refusal code: the code itself, unless
// the session gives it a meaning or uses its number for one of its own
// results (a device's 11 would read as a cipher nobody knows, 4 as no
// answer): those are refusals without more said.
constexpr int LoginRefusal(uint32_t deviceCode)
{
    switch (deviceCode) {
    case 2:
        return LOGIN_UNKNOWN_USER;
    case 0: // a refusal without a reason is still a refusal
    case 3:
    case 4:
        return LOGIN_REFUSED;
    case 13:
        return LOGIN_REFUSED_CODE13;
    default:
        break;
    }
    const int code = int(deviceCode);
    for (int own : {OK, LOGIN_UNKNOWN_USER, NO_ANSWER, LOGIN_REFUSED_CODE13, UPGRADE_FAILED,
                    UNSUPPORTED, ACCESS_REFUSED, GENERATION_TOO_OLD, GENERATION_TOO_NEW, NO_SESSION,
                    NO_QR_CODE_ANSWER, NO_MEMORY}) {
        if (code == own) {
            return LOGIN_REFUSED;
        }
    }
    return code;
}

// The request state of the request-and-wait pattern.
inline constexpr int32_t REQUEST_IDLE = 0;
inline constexpr int32_t REQUEST_WAITING = 1;
inline constexpr int32_t REQUEST_DONE = 2;
inline constexpr int32_t REQUEST_REFUSED = 3;
inline constexpr int32_t REQUEST_LINK_LOST = 4;

// The link status a session reports.
inline constexpr int32_t LINK_UP = 0;
inline constexpr int32_t LINK_DOWN = 4;

// The status line of a successful "ImportFacConf" answer.
inline constexpr int HTTP_OK = 200;

} // namespace NetDVS
