#pragma once

#include <cstdint>

// Numbers that the device session hands to its owners and that they compare
// against. The values are fixed by the devices and by the callers that
// already use them; only the names are ours.
namespace NetDVS {

// Results of the session's operations.
inline constexpr int OK = 0;
inline constexpr int LOGIN_UNKNOWN_USER = 1; // login refused with device code 2
inline constexpr int LOGIN_REFUSED_CODE13 = 5;
inline constexpr int LOGIN_REFUSED = 6; // device codes 0, 3, 4; name or password too long
// The send failed, the link was lost or an awaited answer did not come in
// time (a deadline counts as a missing answer).
inline constexpr int NO_ANSWER = 4;
inline constexpr int UNSUPPORTED = 11; // also: a login cipher nobody registered
inline constexpr int ACCESS_REFUSED = 12;
inline constexpr int GENERATION_TOO_OLD = 13;
inline constexpr int GENERATION_TOO_NEW = 14;
// No connection or no hello; a bounded wait ran out; a request refused.
inline constexpr int GAVE_UP = 15;
// No connection because the station had no file descriptor left.
inline constexpr int NO_DESCRIPTORS = 16;
inline constexpr int NO_QR_CODE_ANSWER = 18;
inline constexpr int UPGRADE_FAILED = 8;
inline constexpr int NO_MEMORY = 65535;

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
                    UNSUPPORTED, ACCESS_REFUSED, GENERATION_TOO_OLD, GENERATION_TOO_NEW, GAVE_UP,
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
