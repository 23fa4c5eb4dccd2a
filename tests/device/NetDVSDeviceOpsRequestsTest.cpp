/*
 * Checks the calls that send one command and wait for the device's answer. RunExchange builds a
 * session whose fake device answers any command with a list of whole frames, in order. It runs the
 * call, compares its Outcome, and requires exactly one command with the expected code, a zero
 * param and the expected payload. One table holds answers that complete a request; the other holds
 * answers that refuse or end it.
 */
#include "OpsOperations.h"
#include "OpsSession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The operations that wait for the device: what they send, and what each
// answer makes of them.

namespace {

// Builds the 260-byte 0x0216 payload: the data length as a word at byte 0, the text from byte 4,
// the data from byte 64, and zeros elsewhere. A 59-character text fills bytes 4 to 62, and 196
// data bytes fill 64 to 259.
Bytes NamedRequest(const std::string& text, const Bytes& data)
{
    Bytes payload(260, 0);
    std::memcpy(payload.data(), Le32(uint32_t(data.size())).data(), 4);
    std::memcpy(payload.data() + 4, text.data(), text.size());
    std::memcpy(payload.data() + 64, data.data(), data.size());
    return payload;
}

// An operation whose command the device answers with replies.
struct Exchange
{
    const char* name;
    Operation operation;
    uint32_t command; // what the device reads
    Bytes payload;
    std::vector<Bytes> replies; // whole frames, sent in order
    // The return code, the length or value, and the buffer contents the call must leave.
    Outcome expected;
};

// Every reply goes out for each command, so a row with several frames tests what the call skips
// before reaching its own answer.
void RunExchange(const Exchange& c)
{
    SCOPED_TRACE(c.name);
    // c is captured by reference and outlives the session, which ends with this function.
    OpsSession s([&](OpsPeer& peer, const DeviceFrame&) {
        for (const auto& reply : c.replies) {
            peer.SendMessage(reply);
        }
    });
    ASSERT_TRUE(s.Ready());
    EXPECT_EQ(c.operation(*s.Get()), c.expected);
    auto commands = s.Peer().Commands();
    // Exactly one frame, so a call that retried or sent a second command fails here.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, c.command);
    EXPECT_EQ(commands[0].param, 0u);
    EXPECT_EQ(commands[0].payload, c.payload);
}

// A whole frame with status word 0, for the reply lists.
Bytes F(uint32_t code, const Bytes& payload = {})
{
    return MakeFrame(code, 0, payload);
}

} // namespace

// A reply longer than the buffer still reports its full length but leaves the buffer untouched; a
// shorter reply fills the front and leaves the rest. The device record skips other codes and a
// record one byte short, and keeps only DEVICE_RECORD_SIZE bytes of a longer one. QR text goes out
// zero-padded to 256 bytes and is accepted only by a 0x01000308 word of 1.
TEST(NetDVSDeviceOpsRequests, AnsweredRequests)
{
    const Bytes record = Pattern(DEVICE_RECORD_SIZE);
    const Exchange cases[] = {
        {"reply block",
         ReplyBlock(8),
         0x0405,
         {},
         {F(0x01000405, Text("abc"))},
         Result(0, 3, Join({Text("abc"), Filled(5, UNTOUCHED)}))},
        {"reply block larger than the buffer",
         ReplyBlock(2),
         0x0405,
         {},
         {F(0x01000405, Text("abc"))},
         Result(0, 3, Filled(2, UNTOUCHED))},
        {"param query",
         QueryParam(Text("q1")),
         0x0407,
         Text("q1"),
         {F(0x01000401, Text("xyz"))},
         Result(0, 3, Text("xyz"))},
        {"device block",
         DeviceBlock(),
         0x020E,
         {},
         {F(0x01000206, Text("dev"))},
         Result(0, 3, Text("dev"))},
        {"device state",
         DeviceState(),
         0x0208,
         {},
         {F(0x01000306, Text("st"))},
         Result(0, 2, Text("st"))},
        {"finish upgrade",
         Plain(&CNetDVSDeviceOps::FinishUpgrade),
         0x0505,
         {},
         {F(0x01000507)},
         Result(0)},
        {"request access",
         Plain(&CNetDVSDeviceOps::RequestAccess),
         0x0701,
         {},
         {F(0x01000701)},
         Result(0)},
        {"setting value",
         Value(&CNetDVSDeviceOps::QuerySettingValue),
         0x030D,
         {},
         {F(0x01000302, Le32(77))},
         Result(0, 77)},
        {"setting status",
         Value(&CNetDVSDeviceOps::QuerySettingStatus),
         0x0326,
         {},
         {F(0x01000304, Le32(5))},
         Result(0, 5)},
        {"setting block",
         SettingBlock(4),
         0x0328,
         {},
         {F(0x01000306, Text("set"))},
         Result(0, 3, Join({Text("set"), Filled(1, UNTOUCHED)}))},
        {"stream request, 0x0100020F",
         StreamRequest(Text("abc")),
         0x0212,
         Text("abc"),
         {F(0x0100020F, Le32(9))},
         Result(0, 9)},
        {"stream request, 0x01000214",
         StreamRequest({}),
         0x0212,
         {},
         {F(0x01000214, Le32(10))},
         Result(0, 10)},
        {"named stream request",
         NamedStreamRequest("cam", {1, 2, 3}),
         0x0216,
         NamedRequest("cam", {1, 2, 3}),
         {F(0x01000214, Le32(11))},
         Result(0, 11)},
        {"named stream request filling both fields",
         NamedStreamRequest(std::string(59, 'n'), Pattern(196)),
         0x0216,
         NamedRequest(std::string(59, 'n'), Pattern(196)),
         {F(0x0100020F, Le32(1))},
         Result(0, 1)},
        {"media value", MediaValue({7}), 0x0C05, {7}, {F(0x01000C07, Le32(12))}, Result(0, 12)},
        {"media block",
         MediaBlock(3),
         0x0C06,
         {},
         {F(0x01000C08, Text("med"))},
         Result(0, 3, Text("med"))},
        {"param block 0x01000406",
         ParamBlock(4),
         0x0401,
         {},
         {F(0x01000406, Text("blk"))},
         Result(0, 3, Join({Text("blk"), Filled(1, UNTOUCHED)}))},
        {"param block 0x01000A01",
         ParamBlock(3),
         0x0401,
         {},
         {F(0x01000A01, Text("one"))},
         Result(0, 3, Text("one"))},
        {"param block 0x01000A02, too large",
         ParamBlock(2),
         0x0401,
         {},
         {F(0x01000A02, Text("two"))},
         Result(0, 3, Filled(2, UNTOUCHED))},
        {"refresh param block",
         Plain(&CNetDVSDeviceOps::RefreshParamBlock),
         0x0401,
         {},
         {F(0x01000406, Text("kept"))},
         Result(0)},
        {"device record",
         DeviceRecord(),
         0x0206,
         {},
         {F(0x01000201, record)},
         Result(0, 0xDEADBEEF, record)},
        {"device record after small values and a short record",
         DeviceRecord(),
         0x0206,
         {},
         {F(0x01000209, Le32(1)), F(0x01000212, Join({Le32(2), Text("nm")})),
          F(0x01000201, Filled(DEVICE_RECORD_SIZE - 1, 0x55)), F(0x01000201, record)},
         Result(0, 0xDEADBEEF, record)},
        {"device record longer than 260 bytes",
         DeviceRecord(),
         0x0206,
         {},
         {F(0x01000201, Join({record, Filled(40, 0x66)}))},
         Result(0, 0xDEADBEEF, record)},
        {"QR code accepted",
         QrCode("WIFI:S:line;;"),
         0x032C,
         Join({Text("WIFI:S:line;;"), Filled(256 - 13, 0)}),
         {F(0x01000308, Le32(1))},
         Result(0)},
        {"QR code of 255 bytes",
         QrCode(std::string(255, 'q')),
         0x032C,
         Join({Text(std::string(255, 'q')), Filled(1, 0)}),
         {F(0x01000308, Le32(1))},
         Result(0)},
        {"QR code not accepted",
         QrCode("x"),
         0x032C,
         Join({Text("x"), Filled(255, 0)}),
         {F(0x01000308, Le32(0))},
         Result(15)},
        {"QR code answered by an upgrade-mode result",
         QrCode("x"),
         0x032C,
         Join({Text("x"), Filled(255, 0)}),
         {F(0x01000A06, Le32(1))},
         Result(15)},
    };
    // Each row gets a fresh session, so no reply carries over to the next row.
    for (const auto& c : cases) {
        RunExchange(c);
    }
}

// Refusals map per call. For a reply block, 0x01000402 reason 6 gives 3, reason 5 gives 2 and any
// other reason gives 4, and words after the reason are ignored; the same reason 6 gives 4 for a
// param query. 0x01000508 and 0x01000702 give 15, except 12 for request access.
TEST(NetDVSDeviceOpsRequests, RefusedRequests)
{
    const Exchange cases[] = {
        {"reply block, reason 6",
         ReplyBlock(4),
         0x0405,
         {},
         {F(0x01000402, Refusal(6))},
         Result(3, 0, Filled(4, UNTOUCHED))},
        {"reply block, reason 5",
         ReplyBlock(4),
         0x0405,
         {},
         {F(0x01000402, Refusal(5))},
         Result(2, 0, Filled(4, UNTOUCHED))},
        {"reply block, another reason",
         ReplyBlock(4),
         0x0405,
         {},
         {F(0x01000402, Refusal(7))},
         Result(4, 0, Filled(4, UNTOUCHED))},
        {"reply block, reason 6 in a longer record",
         ReplyBlock(4),
         0x0405,
         {},
         {F(0x01000402, Join({Refusal(6), Le32(5)}))},
         Result(3, 0, Filled(4, UNTOUCHED))},
        {"param query", QueryParam({}), 0x0407, {}, {F(0x01000402, Refusal(6))}, Result(4, 0)},
        {"device block", DeviceBlock(), 0x020E, {}, {F(0x01000508)}, Result(15, 0)},
        {"device state", DeviceState(), 0x0208, {}, {F(0x01000702)}, Result(15, 0)},
        {"finish upgrade",
         Plain(&CNetDVSDeviceOps::FinishUpgrade),
         0x0505,
         {},
         {F(0x01000508)},
         Result(15)},
        {"request access",
         Plain(&CNetDVSDeviceOps::RequestAccess),
         0x0701,
         {},
         {F(0x01000702)},
         Result(12)},
        {"setting value",
         Value(&CNetDVSDeviceOps::QuerySettingValue),
         0x030D,
         {},
         {F(0x01000402, Refusal(1))},
         Result(15)},
        {"setting status",
         Value(&CNetDVSDeviceOps::QuerySettingStatus),
         0x0326,
         {},
         {F(0x01000508)},
         Result(15)},
        {"media value", MediaValue({}), 0x0C05, {}, {F(0x01000702)}, Result(15)},
    };
    // Same runner as the answered table, one fresh session per row.
    for (const auto& c : cases) {
        RunExchange(c);
    }
}
