// The session against simulated cameras through a loopback relay that keeps
// every byte a camera sent; the same bytes fed to the session's reply
// handling without a socket (CNetDVSDeviceReplyFeed) must end each exchange
// as the live session did. With MORAVEL_RECORD_CORPUS=DIR the recordings
// are written there as fuzz inputs (scripts/fuzz-record-seeds.sh).
#include "DevsimProcess.h"
#include "DevsimProtocol.h"

#include "CNetDVSDeviceOps.h"
#include "CNetDVSDeviceReplyFeed.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Listen(uint16_t& port)
{
    // Socket type and loopback address are fixed here; port stays 0 so the kernel picks a free
    // one, which getsockname reads back below.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The chain stops at the first failure, so an invalid fd is never bound. On any failure the
    // socket is closed, -1 is returned and port is left as it was. The backlog of 1 fits the
    // relay's single accept.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    // The port comes back in network byte order and is turned into host order for callers.
    port = ntohs(address.sin_port);
    return fd;
}

int Connect(uint16_t port)
{
    // If socket() itself fails, fd is -1 and is returned unchanged without a connect attempt.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Loops over partial sends until every byte is out. MSG_NOSIGNAL turns a closed peer into an error
// return instead of a SIGPIPE that would kill the test process. A return of 0 also counts as
// failure, so the loop cannot spin.
bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// One connection relayed between the session and a camera on loopback; what
// the camera sends is kept. The relay ends when either side closes, or at
// its deadline.
class RecordingRelay
{
public:
    // The thread starts only when the listener opened. Otherwise m_port stays 0, which the test
    // rejects with ASSERT_NE before any session is made.
    explicit RecordingRelay(uint16_t cameraPort) : m_cameraPort(cameraPort)
    {
        m_listener = Listen(m_port);
        if (m_listener >= 0) {
            m_thread = std::thread([this] { Run(); });
        }
    }
    ~RecordingRelay()
    {
        // Joins before closing the listener, so the thread never polls a closed descriptor.
        Finish();
        if (m_listener >= 0) {
            close(m_listener);
        }
    }
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    uint16_t Port() const { return m_port; }
    // Waits for the relay to end (the session has let go of its end).
    const std::string& Recorded()
    {
        // The join is what makes m_recorded safe to read, since the relay thread appends to it
        // without a lock.
        Finish();
        return m_recorded;
    }

private:
    void Finish()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Run()
    {
        // The session gets up to 10 s to connect, then the whole relay is bounded by 30 s. In fds,
        // index 0 is the session side and index 1 the camera side.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        pollfd accepting{m_listener, POLLIN, 0};
        // On a timeout or error no connection is made and nothing is recorded, so the test's size
        // assertion on Recorded() fails.
        if (poll(&accepting, 1, 10000) != 1) {
            return;
        }
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // The camera is only dialled once a session has connected, so each relay carries exactly
        // one camera connection.
        const int camera = client >= 0 ? Connect(m_cameraPort) : -1;
        char buffer[65536];
        while (client >= 0 && camera >= 0 && Clock::now() < deadline) {
            pollfd fds[2] = {{client, POLLIN, 0}, {camera, POLLIN, 0}};
            // The 1 s timeout makes the loop recheck the deadline while both sides are silent. A
            // timeout returns 0, leaves every revents at 0, and the loop goes round again.
            if (poll(fds, 2, 1000) < 0) {
                break;
            }
            bool open = true;
            // Once one side fails, open stays false and the other side is not served in the same
            // round.
            for (int i = 0; i < 2 && open; ++i) {
                // Nonzero revents also covers POLLHUP and POLLERR; recv then returns 0 or -1,
                // which ends the relay.
                if (fds[i].revents == 0) {
                    continue;
                }
                const ssize_t got = recv(fds[i].fd, buffer, sizeof(buffer), 0);
                const int to = i == 0 ? camera : client;
                // An orderly close (0) or a recv error (negative) ends the relay, and so does a
                // failed forward.
                open = got > 0 && SendAll(to, buffer, size_t(got));
                // Only camera bytes are kept. They are kept even when forwarding them to the
                // session failed.
                if (got > 0 && i == 1) {
                    m_recorded.append(buffer, size_t(got));
                }
            }
            if (!open) {
                break;
            }
        }
        // Closing both ends passes one side's close on to the other, so the session sees the
        // camera go and the camera sees the session go.
        if (camera >= 0) {
            close(camera);
        }
        if (client >= 0) {
            close(client);
        }
    }

    uint16_t m_cameraPort;
    // Stays 0 when Listen fails.
    uint16_t m_port = 0;
    int m_listener = -1;
    std::thread m_thread;
    std::string m_recorded;
};

// Chooses which calls RunExchange makes and which feed path the replay uses: Import for v3, Login
// for both v4 kinds.
enum class Exchange
{
    Import,     // v3
    Push,       // v4: login, "ImportFacConf"
    Operations, // v4: login, the device operations, "ImportFacConf"
};

struct Scenario
{
    const char* name; // the seed's file name
    // JSON members spliced as text into this camera's fleet entry; an empty string leaves the
    // simulator's defaults.
    const char* settings;
    Exchange exchange;
    bool direct; // also a seed for the API reply read without a receive thread
};

// The position of each entry gives its camera MAC through SeedMac, so the same index is used to
// build the fleet and to look up the camera. Of the 17 entries, only v4-plain and
// v4-masked-enciphered are also replayed on the direct path.
const Scenario SCENARIOS[] = {
    {"v3-import", R"("softwareVer": "3.4.2")", Exchange::Import, false},
    {"v3-import-refused", R"("softwareVer": "3.4.2", "importReply": 7)", Exchange::Import, false},
    {"v3-notify-first", R"("softwareVer": "3.4.2", "importReply": 5, "fault": "notify-first")",
     Exchange::Import, false},
    {"v4-plain", "", Exchange::Push, true},
    {"v4-digest", R"("loginEncrypt": 1, "loginNonce": 4711)", Exchange::Push, false},
    {"v4-masked-enciphered", R"("loginEncrypt": 2, "loginNonce": 4711, "dataEncryption": 1)",
     Exchange::Push, true},
    {"v4-xor", R"("encryptType": 65536, "encryptParam": "a5005aff")", Exchange::Push, false},
    {"wrong-password", R"("fault": "wrong-password")", Exchange::Push, false},
    {"login-code-13", R"("fault": "login-code:13")", Exchange::Push, false},
    {"status-500", R"("fault": "status:500")", Exchange::Push, false},
    {"notify-first", R"("fault": "notify-first")", Exchange::Push, false},
    {"keepalive-noise", R"("fault": "keepalive-noise")", Exchange::Push, false},
    {"fragment-3", R"("fault": "fragment:3")", Exchange::Push, false},
    {"bad-magic", R"("fault": "bad-magic")", Exchange::Push, false},
    {"drop-after-login", R"("fault": "drop-after-login")", Exchange::Push, false},
    {"operations", "", Exchange::Operations, false},
    {"operations-enciphered", R"("dataEncryption": 1, "loginNonce": 99)", Exchange::Operations,
     false},
};

std::string SeedMac(size_t index)
{
    // 17 characters plus the terminating NUL. Index 3 gives "00:1a:2b:00:07:03", and indices up to
    // 255 give distinct MACs.
    char text[18];
    std::snprintf(text, sizeof(text), "00:1a:2b:00:07:%02x", unsigned(index));
    return text;
}

std::string Fleet()
{
    std::string fleet = R"({"cameras": [)";
    for (size_t i = 0; i < std::size(SCENARIOS); ++i) {
        // A comma goes only before entries after the first, and ", " plus the settings only when
        // settings are non-empty.
        fleet += std::string(i ? "," : "") + R"({"mac": ")" + SeedMac(i) +
                 R"(", "listen": "127.0.0.1:0")" +
                 (*SCENARIOS[i].settings ? std::string(", ") + SCENARIOS[i].settings : "") + "}";
    }
    return fleet + "]}";
}

struct SeedReleaseSession
{
    // The session is ended through Release, not delete.
    void operator()(CNetDVSDeviceOps* session) const { session->Release(); }
};
using SeedSession = std::unique_ptr<CNetDVSDeviceOps, SeedReleaseSession>;

// What both sides are compared on.
struct Results
{
    CNetDVSDeviceReplyFeed::Outcome outcome;
    uint32_t settingValue = 0;
    uint32_t mediaValue = 0;
    int upgradeProgress = 0;
};

// The device operations whose replies go through the receive table.
void RunOperations(CNetDVSDeviceOps& s)
{
    // One 300-byte buffer and one length are reused by every call. Each call is expected to return
    // 0, and the order is fixed, so the recording holds their replies in this order.
    uint8_t buffer[300] = {};
    uint32_t length = 0;
    uint32_t value = 0;
    uint8_t* block = nullptr;
    EXPECT_EQ(s.GetReplyBlock(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(s.QueryDeviceState(&block, &length), 0);
    // The block handed back by QueryDeviceState is owned by the caller as an array.
    delete[] block;
    EXPECT_EQ(s.QuerySettingBlock(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(s.QueryMediaBlock(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(s.ReadParamBlock(buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(s.QueryDeviceRecord(buffer), 0);
    EXPECT_EQ(s.QuerySettingValue(&value), 0);
    EXPECT_EQ(s.QuerySettingStatus(&value), 0);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(s.SubmitStreamRequest(data, sizeof data, &value), 0);
    EXPECT_EQ(s.QueryMediaValue(data, sizeof data, &value), 0);
    EXPECT_EQ(s.SetNetworkQRCode("QR-seed"), 0);
    EXPECT_EQ(s.RequestAccess(), 0);
    EXPECT_EQ(s.StartUpgrade(), 0);
    EXPECT_EQ(s.SendUpgradeData(1, data, sizeof data), 0);
    EXPECT_EQ(s.FinishUpgrade(), 0);
}

void RunExchange(const Scenario& scenario, CNetDVSDeviceOps& session,
                 CNetDVSDeviceReplyFeed::Outcome& outcome)
{
    // v3 runs only the import and returns. On v4 a failed login stops the exchange, so apiStatus
    // keeps its default on both sides. For Operations the device operations run between login and
    // ConfigAPISet.
    if (scenario.exchange == Exchange::Import) {
        const std::string payload = DevsimProtocol::V3Payload({{"key", "value"}}, {});
        outcome.import = session.ImportConfig(reinterpret_cast<const uint8_t*>(payload.data()),
                                              uint32_t(payload.size()), &outcome.importAnswer);
        return;
    }
    DEVICE_LOGIN_INFO info;
    outcome.login = session.LogIn("admin", "402817", &info, 0);
    if (outcome.login != 0) {
        return;
    }
    if (scenario.exchange == Exchange::Operations) {
        RunOperations(session);
    }
    const std::string payload = DevsimProtocol::V4Payload({"Seed=1"}, {});
    outcome.apiStatus = session.ConfigAPISet(reinterpret_cast<const uint8_t*>(payload.data()),
                                             uint32_t(payload.size()));
}

// What the session kept from the device operations' replies.
void KeepValues(CNetDVSDeviceOps& session, Results& results)
{
    // The same two reply ids and the upgrade progress are read live and on replay. Where no
    // operations ran, both sides should give the same untouched values.
    results.settingValue = session.GetReplyValue(0x01000302);
    results.mediaValue = session.GetReplyValue(0x01000C07);
    results.upgradeProgress = session.GetUpgradeProgress();
}

Results Live(const Scenario& scenario, uint16_t relayPort, const std::string& mac)
{
    Results live;
    // Starts at -1, so a CreateServerObject that never sets it fails the check.
    int32_t error = -1;
    // The session is pointed at the relay port, not the camera, so every camera byte passes
    // through the recorder.
    SeedSession session(CNetDVSDeviceOps::CreateServerObject(mac.c_str(), "127.0.0.1", relayPort,
                                                             nullptr, nullptr, &error, 5000));
    EXPECT_EQ(error, 0);
    // Without a session, live keeps its default outcome, and the replay is still compared against
    // it.
    if (session) {
        RunExchange(scenario, *session, live.outcome);
        // Values are read while the session is alive; SeedSession releases it when Live returns,
        // which lets the relay end.
        KeepValues(*session, live);
    }
    return live;
}

Results Replay(CNetDVSDeviceReplyFeed::Path path, const std::string& recorded)
{
    CNetDVSDeviceReplyFeed feed(path, nullptr, nullptr);
    // The whole recording is fed in one call.
    feed.Feed(reinterpret_cast<const uint8_t*>(recorded.data()), recorded.size());
    Results replay;
    // Read before End, as the live values were read before the session was released.
    KeepValues(feed.Session(), replay);
    // What still waits when the recording ends got no answer live either.
    feed.End();
    replay.outcome = feed.Result();
    return replay;
}

void WriteSeed(const char* dir, const std::string& name, uint8_t mode, const std::string& bytes)
{
    // The file is named after the scenario, is overwritten on each run, and starts with the mode
    // byte followed by the raw recording.
    std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
    out.put(char(mode));
    out << bytes;
}

} // namespace

TEST(DeviceReplySeeds, RecordedRepliesEndEachExchangeAsTheLiveSessionDid)
{
    TempDir dir;
    // Written before the simulator starts, because it is passed to the simulator with --fleet.
    std::ofstream(dir.Path() / "fleet.json") << Fleet();
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    ASSERT_TRUE(sim.Start({"--fleet", (dir.Path() / "fleet.json").string()}, error)) << error;
    const auto listen = sim.ListenByMac();
    const char* corpus = std::getenv("MORAVEL_RECORD_CORPUS");

    // One simulator serves every scenario. Each scenario gets a fresh relay and session, one after
    // another.
    for (size_t i = 0; i < std::size(SCENARIOS); ++i) {
        const Scenario& scenario = SCENARIOS[i];
        SCOPED_TRACE(scenario.name);
        // at() throws when the simulator did not report this MAC, which fails the test.
        const std::string& address = listen.at(SeedMac(i));
        const auto cameraPort = uint16_t(std::stoi(address.substr(address.rfind(':') + 1)));
        RecordingRelay relay(cameraPort);
        ASSERT_NE(relay.Port(), 0);
        const Results live = Live(scenario, relay.Port(), SeedMac(i));
        // Blocks until the relay thread ends, that is once the released session has closed its
        // side or the deadline has passed.
        const std::string& recorded = relay.Recorded();
        ASSERT_GE(recorded.size(), sizeof(DEVICE_HELLO));

        // Push and Operations recordings both replay on the Login path.
        const auto path = scenario.exchange == Exchange::Import
                              ? CNetDVSDeviceReplyFeed::Path::Import
                              : CNetDVSDeviceReplyFeed::Path::Login;
        const Results replay = Replay(path, recorded);
        EXPECT_EQ(replay.outcome.login, live.outcome.login);
        EXPECT_EQ(replay.outcome.apiStatus, live.outcome.apiStatus);
        EXPECT_EQ(replay.outcome.import, live.outcome.import);
        EXPECT_EQ(replay.outcome.importAnswer, live.outcome.importAnswer);
        EXPECT_EQ(replay.settingValue, live.settingValue);
        EXPECT_EQ(replay.mediaValue, live.mediaValue);
        EXPECT_EQ(replay.upgradeProgress, live.upgradeProgress);
        if (scenario.direct) {
            // Only the scenarios marked direct are replayed this way, and only login and the API
            // status are compared.
            const Results direct = Replay(CNetDVSDeviceReplyFeed::Path::LoginApiDirect, recorded);
            EXPECT_EQ(direct.outcome.login, live.outcome.login);
            EXPECT_EQ(direct.outcome.apiStatus, live.outcome.apiStatus);
        }
        if (corpus) {
            // Mode byte: the exchange in the low two bits, 0 = whole input.
            WriteSeed(corpus, scenario.name, path == CNetDVSDeviceReplyFeed::Path::Import ? 0 : 1,
                      recorded);
            if (scenario.direct) {
                WriteSeed(corpus, std::string(scenario.name) + "-direct", 2, recorded);
            }
        }
    }
}
