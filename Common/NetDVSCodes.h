#pragma once

#include <cstdint>

// Numbers that the device session hands to its owners and that they compare
// against. The values are fixed by the devices and by the callers that
// already use them; only the names are ours.
namespace NetDVS {

// Results of the session's operations.
inline constexpr int kOk = 0;
inline constexpr int kLoginUnknownUser = 1; // login refused with device code 2
inline constexpr int kLoginRefusedCode13 = 5;
inline constexpr int kLoginRefused = 6; // device codes 0, 3, 4; name or password too long
// The send failed, the link was lost or an awaited answer did not come in
// time (a deadline counts as a missing answer).
inline constexpr int kNoAnswer = 4;
inline constexpr int kUnsupported = 11; // also: a login cipher nobody registered
inline constexpr int kAccessRefused = 12;
inline constexpr int kGenerationTooOld = 13;
inline constexpr int kGenerationTooNew = 14;
// No connection or no hello; a bounded wait ran out; a request refused.
inline constexpr int kGaveUp = 15;
inline constexpr int kNoQrCodeAnswer = 18;
inline constexpr int kUpgradeFailed = 8;
inline constexpr int kNoMemory = 65535;

// The request state of the request-and-wait pattern.
inline constexpr int32_t kRequestIdle = 0;
inline constexpr int32_t kRequestWaiting = 1;
inline constexpr int32_t kRequestDone = 2;
inline constexpr int32_t kRequestRefused = 3;
inline constexpr int32_t kRequestLinkLost = 4;

// The link status a session reports.
inline constexpr int32_t kLinkUp = 0;
inline constexpr int32_t kLinkDown = 4;

// The status line of a successful "ImportFacConf" answer.
inline constexpr int kHttpOk = 200;

} // namespace NetDVS
