// A session's reply handling fed with a device's bytes, no socket: which
// frame answers which exchange, what reaches the owner, and how a broken or
// ended stream ends what still waits. Then the fuzz target's regression
// inputs, the simulator's recorded replies among them.
#include "BuiltPaths.h"
#include "CNetDVSDeviceOps.h"
#include "CNetDVSDeviceReplyFeed.h"
#include "WireFrames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Path = CNetDVSDeviceReplyFeed::Path;

constexpr uint32_t LOGIN_OK = 0x01000101;
constexpr uint32_t LOGIN_FAILED = 0x01000102;
constexpr uint32_t FEED_API_REPLY = 0x0100040F;
constexpr uint32_t IMPORT_REPLY = 0x01000D01;
constexpr uint32_t NOTICE = 0x01002002; // passed to the owner as event 6
constexpr uint32_t REPLY_BLOCK = 0x01000405;

// Owner callback: user is the events vector given to the feed, and each event number is appended
// in the order the feed reports it.
int32_t RecordEvent(void* user, CNetDevice*, int32_t event, int32_t, const void*, int32_t)
{
    static_cast<std::vector<int>*>(user)->push_back(event);
    return 0;
}

// A frame wrapped by Message, which is the form in which the tests feed each device message to the
// session.
Bytes FeedFrame(uint32_t code, uint32_t param, const Bytes& payload)
{
    return Message(MakeFrame(code, param, payload));
}

Bytes LoginSuccess()
{
    // A successful login answer, with 110 zero bytes as its payload.
    return FeedFrame(LOGIN_OK, 0, Bytes(110, 0));
}

Bytes ApiReply(const char* text, uint32_t param = 0)
{
    // A nonzero param marks an API reply that the login path does not take as the answer, as
    // ApiReplyWithAStatusWordIsNotTheAnswer shows.
    return FeedFrame(FEED_API_REPLY, param, Text(text));
}

// What the feed made of a stream, in one line for a readable diff.
std::string Describe(const CNetDVSDeviceReplyFeed::Outcome& o, const std::vector<int>& events)
{
    // An outcome reads as "login 0, api 200, import -1/0, link lost, events 1". The flag words
    // appear only when set.
    std::ostringstream out;
    out << "login " << o.login << ", api " << o.apiStatus << ", import " << o.import << "/"
        << o.importAnswer << (o.framingError ? ", framing error" : "")
        << (o.linkLost ? ", link lost" : "") << ", events";
    for (int event : events) {
        out << " " << event;
    }
    return out.str();
}

// Feeds the stream in calls of piece bytes, with the last call taking what is left: 10 bytes in
// pieces of 4 go as 4, 4 and 2. A piece larger than the stream feeds it in one call. End closes
// the stream before the outcome is read.
std::string Decode(Path path, const Bytes& stream, size_t piece)
{
    std::vector<int> events;
    CNetDVSDeviceReplyFeed feed(path, RecordEvent, &events);
    for (size_t at = 0; at < stream.size(); at += piece) {
        feed.Feed(stream.data() + at, std::min(piece, stream.size() - at));
    }
    feed.End();
    return Describe(feed.Result(), events);
}

struct FeedCase
{
    const char* name;
    Path path;
    Bytes stream; // after the hello
    const char* outcome;
};

// gtest prints a parameter through this overload, so failures name the case instead of dumping its
// bytes.
void PrintTo(const FeedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReplyFeedTest : public ::testing::TestWithParam<FeedCase>
{};

TEST_P(ReplyFeedTest, EndsEachExchangeAsTheSessionWould)
{
    const FeedCase& c = GetParam();
    // Every case starts with the default hello, and its own bytes follow.
    const Bytes stream = Join({MakeHello({}), c.stream});
    // Whole and byte-by-byte feeding must give the same line, so no outcome may depend on where
    // the stream splits.
    EXPECT_EQ(Decode(c.path, stream, stream.size() + 1), c.outcome) << "whole";
    EXPECT_EQ(Decode(c.path, stream, 1), c.outcome) << "a byte at a time";
}

// In every Login-path case here, event 1 reaches the owner together with link lost. Only
// RefusedLogin has neither. The direct path, unlike Login, passes no notification to the owner
// after the login; its events show only 1.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, ReplyFeedTest,
    ::testing::Values(
        FeedCase{"ImportTakesTheFirstPayloadWord", Path::Import,
                 FeedFrame(IMPORT_REPLY, 0, Join({Le32(7), Le32(8)})),
                 "login -1, api -1, import 0/7, events"},
        FeedCase{"ImportTakesTheFirstReplyOfAnyCode", Path::Import,
                 Join({KeepAlive(), FeedFrame(REPLY_BLOCK, 0, Le32(9)),
                       FeedFrame(IMPORT_REPLY, 0, Le32(1))}),
                 "login -1, api -1, import 0/9, events"},
        FeedCase{"ImportWithoutAnswer", Path::Import, KeepAlive(),
                 "login -1, api -1, import 4/0, events"},
        FeedCase{"ImportBrokenFrame", Path::Import, Header(4, "1112"),
                 "login -1, api -1, import 4/0, framing error, events"},
        FeedCase{"LoginThenHandedOverReply", Path::Login,
                 Join({LoginSuccess(), ApiReply("HTTP/1.1 200 OK\r\n")}),
                 "login 0, api 200, import -1/0, link lost, events 1"},
        FeedCase{"NotificationsWaitBeforeTheLoginAndReachTheOwnerAfterIt", Path::Login,
                 Join({FeedFrame(NOTICE, 0, Text("early")), LoginSuccess(),
                       FeedFrame(NOTICE, 0, Text("late")), ApiReply("HTTP/1.1 200 OK\r\n")}),
                 "login 0, api 200, import -1/0, link lost, events 6 1"},
        FeedCase{"RefusedLogin", Path::Login,
                 Join({FeedFrame(LOGIN_FAILED, 0, Le32(3)), ApiReply("HTTP/1.1 200 OK\r\n")}),
                 "login 6, api -1, import -1/0, events"},
        FeedCase{"ApiReplyWithAStatusWordIsNotTheAnswer", Path::Login,
                 Join({LoginSuccess(), ApiReply("HTTP/1.1 200 OK\r\n", 1),
                       ApiReply("HTTP/1.1 500 Broken\r\n")}),
                 "login 0, api 500, import -1/0, link lost, events 1"},
        FeedCase{"ApiReplyBeforeTheLoginIsLost", Path::Login,
                 Join({ApiReply("HTTP/1.1 200 OK\r\n"), LoginSuccess()}),
                 "login 0, api 4, import -1/0, link lost, events 1"},
        FeedCase{"AnswerWithoutAStatusLine", Path::Login, Join({LoginSuccess(), ApiReply("OK")}),
                 "login 0, api 0, import -1/0, link lost, events 1"},
        FeedCase{"LoginWithoutAnswer", Path::Login, FeedFrame(NOTICE, 0, {}),
                 "login 4, api -1, import -1/0, link lost, events 1"},
        FeedCase{"BrokenFrameAfterTheLogin", Path::Login, Join({LoginSuccess(), Header(-2)}),
                 "login 0, api 4, import -1/0, framing error, link lost, events 1"},
        FeedCase{"DirectReplySkipsNotifications", Path::LoginApiDirect,
                 Join({LoginSuccess(), FeedFrame(NOTICE, 0, Text("n")),
                       ApiReply("HTTP/1.1 404 Gone\r\n")}),
                 "login 0, api 404, import -1/0, link lost, events 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// One byte short of a full hello: nothing starts, nothing is lost, and the owner hears nothing.
TEST(ReplyFeed, ShortHelloStartsNoExchange)
{
    std::vector<int> events;
    CNetDVSDeviceReplyFeed feed(Path::Login, RecordEvent, &events);
    const Bytes hello = MakeHello({});
    feed.Feed(hello.data(), hello.size() - 1);
    feed.End();
    EXPECT_EQ(Describe(feed.Result(), events), "login -1, api -1, import -1/0, events");
}

TEST(ReplyFeed, AnotherGenerationStartsNoExchange)
{
    // Only the generation differs from the default hello. A login answer that follows a hello of
    // generation 2 or 4 is then ignored.
    for (uint32_t generation : {2u, 4u}) {
        HelloFields fields;
        fields.generation = generation;
        std::vector<int> events;
        CNetDVSDeviceReplyFeed feed(Path::Login, RecordEvent, &events);
        const Bytes stream = Join({MakeHello(fields), LoginSuccess()});
        feed.Feed(stream.data(), stream.size());
        feed.End();
        EXPECT_EQ(Describe(feed.Result(), events), "login -1, api -1, import -1/0, events")
            << generation;
    }
}

// Nothing but the hello is fed, so the fields seen here come from the hello alone.
TEST(ReplyFeed, TheHelloDecidesTheSessionKey)
{
    HelloFields fields;
    fields.nonce = 4711;
    fields.dataEncrypt = 1;
    std::vector<int> events;
    CNetDVSDeviceReplyFeed feed(Path::Import, RecordEvent, &events);
    const Bytes hello = MakeHello(fields);
    feed.Feed(hello.data(), hello.size());
    EXPECT_EQ(feed.Session().Hello().dataEncrypt, 1);
    EXPECT_EQ(HelloNonce(feed.Session().Hello()), 4711u);
}

// The fuzz target's regression inputs: the first byte picks the exchange
// (low two bits) and the piece size (the rest; 0 whole), the rest is what
// the device sent. Seeds recorded from the simulator name their outcome.
TEST(DeviceRepliesFuzzCorpus, RecordedRepliesEndAsTheLiveSessionDid)
{
    const auto dir = SourceDir() / "fuzz" / "corpus" / "device_replies";
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    // Indexed by the first byte's low two bits, so 1 and 3 both select Login. For example, first
    // byte 0x0D gives 0x0D & 3 = 1, which is Login, and 0x0D >> 2 = 3, which is pieces of 3 bytes.
    const Path paths[] = {Path::Import, Path::Login, Path::LoginApiDirect, Path::Login};
    const std::map<std::string, std::string> expected = {
        {"v3-import", "login -1, api -1, import 0/0, events"},
        {"v3-import-refused", "login -1, api -1, import 0/7, events"},
        {"v4-plain", "login 0, api 200, import -1/0, link lost, events 1"},
        {"v4-plain-direct", "login 0, api 200, import -1/0, link lost, events 1"},
        {"v4-digest", "login 0, api 200, import -1/0, link lost, events 1"},
        {"v4-masked-enciphered", "login 0, api 200, import -1/0, link lost, events 1"},
        {"v4-masked-enciphered-direct", "login 0, api 200, import -1/0, link lost, events 1"},
        {"v4-xor", "login 0, api 200, import -1/0, link lost, events 1"},
        {"wrong-password", "login 6, api -1, import -1/0, events"},
        {"status-500", "login 0, api 500, import -1/0, link lost, events 1"},
        {"keepalive-noise", "login 0, api 200, import -1/0, link lost, events 1"},
        {"fragment-3", "login 0, api 200, import -1/0, link lost, events 1"},
        {"bad-magic", "login 4, api -1, import -1/0, framing error, link lost, events 1"},
        {"drop-after-login", "login 0, api 4, import -1/0, link lost, events 1"},
        // The notifications ahead of the login's answer wait; those ahead of
        // the API reply reach the owner.
        {"notify-first", "login 0, api 200, import -1/0, link lost, events 2 6 1"},
        {"operations", "login 0, api 200, import -1/0, link lost, events 1"},
        {"operations-enciphered", "login 0, api 200, import -1/0, link lost, events 1"},
    };
    size_t named = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const Bytes input((std::istreambuf_iterator<char>(file)), {});
        // An empty file has no selector byte to read.
        if (input.empty()) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const Bytes stream(input.begin() + 1, input.end());
        const size_t piece = input[0] >> 2 == 0 ? stream.size() + 1 : size_t(input[0] >> 2);
        const std::string outcome = Decode(paths[input[0] & 3], stream, piece);
        // Inputs not in the map are still decoded, but only their completion is checked, not their
        // outcome.
        if (auto found = expected.find(name); found != expected.end()) {
            EXPECT_EQ(outcome, found->second);
            ++named;
        }
    }
    // Fails if any named seed is missing from the directory.
    EXPECT_EQ(named, expected.size());
}

} // namespace
