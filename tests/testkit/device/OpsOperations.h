#pragma once

#include "CNetDVSDeviceOps.h"
#include "ScriptedDevice.h"

#include <functional>
#include <ostream>
#include <string>

// The session's waiting operations as uniform calls for tables of cases:
// each gives its result and its outputs.

// What an operation gave back.
struct Outcome
{
    int result = -1;
    uint32_t number = 0xDEADBEEF; // a length or a value
    Bytes out;                    // the caller's buffer, or the new reply buffer

    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os);

using Operation = std::function<Outcome(CNetDVSDeviceOps&)>;

// What a caller's buffer holds where nothing was copied.
constexpr uint8_t UNTOUCHED = 0xEE;

// Payload pieces.
Bytes Filled(size_t size, uint8_t value);
Bytes Pattern(size_t size);
Bytes Refusal(uint32_t reason); // a 0x01000402 payload with the reason at 8

// Operations filling a caller's buffer of capacity bytes (first UNTOUCHED).
Operation ReplyBlock(uint32_t capacity);
Operation SettingBlock(uint32_t capacity);
Operation MediaBlock(uint32_t capacity);
Operation ParamBlock(uint32_t capacity);
Operation DeviceRecord();

// Operations handing out a new buffer (taken into out and freed).
Outcome TakeReply(int result, uint8_t* reply, uint32_t length);
Operation QueryParam(Bytes data);
Operation DeviceBlock();
Operation DeviceState();

// Operations giving one value (in number), or just a result.
Operation Value(int (CNetDVSDeviceOps::*query)(uint32_t*));
Operation StreamRequest(Bytes data);
Operation NamedStreamRequest(std::string text, Bytes data);
Operation MediaValue(Bytes data);
Operation Plain(int (CNetDVSDeviceOps::*operation)());
Operation QrCode(std::string text);

Outcome Result(int result, uint32_t number = 0xDEADBEEF, Bytes out = {});
