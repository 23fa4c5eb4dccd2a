/*
 * Wraps each waiting session call in a lambda that captures its arguments by value and returns an
 * Outcome, so tables of cases can run any operation alike and compare results with operator==.
 * Buffer operations prefill with UNTOUCHED to reveal what the session wrote. Allocating ones pass
 * their reply to TakeReply, which copies it and frees it.
 */
#include "OpsOperations.h"

#include <utility>

Bytes Filled(size_t size, uint8_t value)
{
    return Bytes(size, value);
}

Bytes Pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The value depends on position and wraps modulo 256: index 0 gives 1, index 1 gives 8,
        // and index 37 gives 260, stored as 4.
        bytes[i] = uint8_t(i * 7 + 1);
    }
    return bytes;
}

Bytes Refusal(uint32_t reason)
{
    // Three little-endian words with the reason at offset 8. For example, reason 5 gives 12 bytes
    // ending in 05 00 00 00.
    return Join({Le32(0), Le32(0), Le32(reason)});
}

// googletest uses this to show an Outcome in assertion failures as a short summary instead of raw
// bytes.
void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << "{result " << o.result << ", number " << o.number << ", " << o.out.size() << " bytes}";
}

// Operations that fill a caller's buffer of capacity bytes.
Operation ReplyBlock(uint32_t capacity)
{
    return [capacity](CNetDVSDeviceOps& s) {
        Outcome o;
        // Prefilled so that bytes past whatever the session copies still read UNTOUCHED, showing
        // exactly how far it wrote.
        o.out = Filled(capacity, UNTOUCHED);
        o.result = s.GetReplyBlock(o.out.data(), capacity, &o.number);
        return o;
    };
}

Operation SettingBlock(uint32_t capacity)
{
    return [capacity](CNetDVSDeviceOps& s) {
        Outcome o;
        o.out = Filled(capacity, UNTOUCHED);
        o.result = s.QuerySettingBlock(o.out.data(), capacity, &o.number);
        return o;
    };
}

Operation MediaBlock(uint32_t capacity)
{
    return [capacity](CNetDVSDeviceOps& s) {
        Outcome o;
        o.out = Filled(capacity, UNTOUCHED);
        o.result = s.QueryMediaBlock(o.out.data(), capacity, &o.number);
        return o;
    };
}

Operation ParamBlock(uint32_t capacity)
{
    return [capacity](CNetDVSDeviceOps& s) {
        Outcome o;
        o.out = Filled(capacity, UNTOUCHED);
        o.result = s.ReadParamBlock(o.out.data(), capacity, &o.number);
        return o;
    };
}

// Operations that hand out a new buffer.
Outcome TakeReply(int result, uint8_t* reply, uint32_t length)
{
    Outcome o;
    o.result = result;
    o.number = length;
    if (reply) {
        // Copies length bytes from the session's reply, then releases it with delete[], the array
        // form that AllocationProbe replaces. out stays empty when reply is null.
        o.out.assign(reply, reply + length);
        delete[] reply;
    }
    return o;
}

Operation QueryParam(Bytes data)
{
    // data is captured by copy, so the Operation can outlive the Bytes passed in and can run more
    // than once.
    return [data](CNetDVSDeviceOps& s) {
        uint8_t* reply = reinterpret_cast<uint8_t*>(1);
        uint32_t length = 99;
        int result = s.QueryParamBlock(data.data(), uint32_t(data.size()), &reply, &length);
        return TakeReply(result, reply, length);
    };
}

Operation DeviceBlock()
{
    return [](CNetDVSDeviceOps& s) {
        uint8_t* reply = reinterpret_cast<uint8_t*>(1);
        uint32_t length = 99;
        int result = s.QueryDeviceBlock(&reply, &length);
        return TakeReply(result, reply, length);
    };
}

Operation DeviceState()
{
    return [](CNetDVSDeviceOps& s) {
        uint8_t* reply = reinterpret_cast<uint8_t*>(1);
        uint32_t length = 99;
        int result = s.QueryDeviceState(&reply, &length);
        return TakeReply(result, reply, length);
    };
}

// Operations that give one value.
Operation Value(int (CNetDVSDeviceOps::*query)(uint32_t*))
{
    return [query](CNetDVSDeviceOps& s) {
        Outcome o;
        // Calls through the member pointer on the given session, and its single output lands in
        // number.
        o.result = (s.*query)(&o.number);
        return o;
    };
}

Operation StreamRequest(Bytes data)
{
    return [data](CNetDVSDeviceOps& s) {
        Outcome o;
        o.result = s.SubmitStreamRequest(data.data(), uint32_t(data.size()), &o.number);
        return o;
    };
}

Operation NamedStreamRequest(std::string text, Bytes data)
{
    return [text, data](CNetDVSDeviceOps& s) {
        Outcome o;
        o.result =
            s.SubmitNamedStreamRequest(text.c_str(), data.data(), uint32_t(data.size()), &o.number);
        return o;
    };
}

Operation MediaValue(Bytes data)
{
    return [data](CNetDVSDeviceOps& s) {
        Outcome o;
        o.result = s.QueryMediaValue(data.data(), uint32_t(data.size()), &o.number);
        return o;
    };
}

Operation Plain(int (CNetDVSDeviceOps::*operation)())
{
    return [operation](CNetDVSDeviceOps& s) {
        Outcome o;
        o.result = (s.*operation)();
        return o;
    };
}

Operation DeviceRecord()
{
    return [](CNetDVSDeviceOps& s) {
        Outcome o;
        // No capacity is passed with this buffer, so the full DEVICE_RECORD_SIZE region is
        // prefilled.
        o.out = Filled(DEVICE_RECORD_SIZE, UNTOUCHED);
        o.result = s.QueryDeviceRecord(o.out.data());
        return o;
    };
}

Operation QrCode(std::string text)
{
    return [text](CNetDVSDeviceOps& s) {
        Outcome o;
        o.result = s.SetNetworkQRCode(text.c_str());
        return o;
    };
}

Outcome Result(int result, uint32_t number, Bytes out)
{
    // Builds an expected Outcome. Its defaults match a fresh Outcome's number and empty out, so
    // they compare equal with outcomes that never set them.
    return Outcome{result, number, std::move(out)};
}
