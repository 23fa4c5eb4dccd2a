// The search responder: a probe to its unicast address is answered once per
// camera with the documented reply document; other datagrams are ignored.
#include "DevsimProber.h"
#include "DevsimProcess.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>

namespace {

const char* const SEARCH_FLEET = R"({"cameras": [
  {"mac": "00:1a:2b:00:04:01", "listen": "127.0.0.1:0", "devName": "Gate & <Yard>",
   "productModel": "IPC2124", "softwareVer": "4.0.1beta", "build": 210,
   "ip": "192.168.1.64", "mask": "255.255.255.0", "ip2": "169.254.10.20", "mask2": "255.255.0.0"},
  {"mac": "00:1a:2b:00:04:02", "listen": "127.0.0.1:0", "softwareVer": "3.4.2", "build": 7},
  {"mac": "00:1a:2b:00:04:03", "listen": "127.0.0.1:0", "fault": "refuse"}
]})";

using Prober = DevsimProber;

// Returns the text of the named element in a reply, through DevsimProber::Text.
std::string ElementText(const std::string& xml, const std::string& element)
{
    return DevsimProber::Text(xml, element);
}

// Builds a probe for the given id through DevsimProber::Probe; the id is text so non-numeric and
// oversized ids can be sent too.
std::string Probe(const std::string& id)
{
    return DevsimProber::Probe(id);
}

// One devsim process and temp dir serve every test in the suite; the statics are created in
// SetUpTestSuite and released in TearDownTestSuite.
class DevsimSearch : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        std::ofstream(s_dir->Path() / "fleet.json") << SEARCH_FLEET;
        s_sim = std::make_unique<DevsimProcess>(s_dir->Path() / "record");
        // A failed start is not asserted here: its message stays in s_error, and SetUp fails every
        // test with it.
        if (s_sim->Start(
                {"--fleet", (s_dir->Path() / "fleet.json").string(), "--search", "127.0.0.1:0"},
                s_error)) {
            // Read only after a successful start; s_listen maps each MAC to its bound listen
            // address, from which the picked data port is taken.
            s_listen = s_sim->ListenByMac();
            s_search = s_sim->SearchAddress();
        }
    }
    static void TearDownTestSuite()
    {
        // The process is released before the directory it records into.
        s_sim.reset();
        s_dir.reset();
    }

protected:
    void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<DevsimProcess> s_sim;
    static inline std::map<std::string, std::string> s_listen;
    static inline std::string s_search;
    static inline std::string s_error;
};

TEST_F(DevsimSearch, AnswersOncePerCameraWithTheDocumentedReply)
{
    Prober prober;
    // One probe must draw one reply per fleet camera, each echoing searchId 4711.
    prober.Send(s_search, Probe("4711"));
    const auto replies = prober.Collect(3);
    ASSERT_EQ(replies.size(), 3u);
    std::set<std::string> macs;
    for (const std::string& reply : replies) {
        macs.insert(ElementText(reply, "mac"));
        EXPECT_EQ(ElementText(reply, "searchId"), "4711");
    }
    // Three replies with three distinct MACs mean each camera answered exactly once.
    EXPECT_EQ(macs, (std::set<std::string>{"00:1a:2b:00:04:01", "00:1a:2b:00:04:02",
                                           "00:1a:2b:00:04:03"}));
    const std::string& listen = s_listen.at("00:1a:2b:00:04:01");
    const std::string port = listen.substr(listen.rfind(':') + 1);
    // Exact bytes of the first camera's reply: both configured addresses in order, httpPort 80,
    // and devName escaped as &amp;, &lt; and &gt;.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<multicastSearchResult>\n"
        "  <searchId>4711</searchId>\n"
        "  <mac>00:1a:2b:00:04:01</mac>\n"
        "  <tcpIp>\n"
        "    <ipAddr>\n"
        "      <item><ip>192.168.1.64</ip><mask>255.255.255.0</mask></item>\n"
        "      <item><ip>169.254.10.20</ip><mask>255.255.0.0</mask></item>\n"
        "    </ipAddr>\n"
        "  </tcpIp>\n"
        "  <port><dataPort>" +
        port +
        "</dataPort><httpPort>80</httpPort></port>\n"
        "  <productInfo>\n"
        "    <productSeries>KRV-IPC</productSeries>\n"
        "    <devName>Gate &amp; &lt;Yard&gt;</devName>\n"
        "    <productModel>IPC2124</productModel>\n"
        "    <softwareVer>4.0.1beta</softwareVer>\n"
        "    <build>210</build>\n"
        "  </productInfo>\n"
        "</multicastSearchResult>\n";
    int seen = 0;
    for (const std::string& reply : replies) {
        if (ElementText(reply, "mac") == "00:1a:2b:00:04:01") {
            EXPECT_EQ(reply, expected);
            ++seen;
        } else {
            // One address: the listen address, one item.
            EXPECT_EQ(ElementText(reply, "ip"), "127.0.0.1");
            // No "<item>" after the first "</item>" means the reply lists a single address.
            EXPECT_EQ(reply.find("<item>", reply.find("</item>")), std::string::npos);
        }
    }
    // The full reply for the first camera must appear exactly once among the three.
    EXPECT_EQ(seen, 1);
}

TEST_F(DevsimSearch, IgnoresDatagramsThatAreNotProbes)
{
    Prober prober;
    // None of these may draw a reply: a result document, a wrong root name, plain text, an empty
    // datagram, a non-numeric id, an id of 4294967296 (one above the 32-bit unsigned range), and a
    // valid probe padded with 33000 spaces.
    const std::string ignored[] = {
        "<?xml version=\"1.0\"?><multicastSearchResult><searchId>1</searchId>"
        "</multicastSearchResult>",
        "<multicastSearchX><searchId>2</searchId></multicastSearchX>",
        "hello",
        "",
        Probe("12ab"),
        Probe("4294967296"),
        "<multicastSearch><searchId>3</searchId></multicastSearch>" + std::string(33000, ' '),
    };
    for (const std::string& datagram : ignored) {
        prober.Send(s_search, datagram);
    }
    // The only valid probe: a leading comment, line breaks and spaces around the id are accepted,
    // and replies carry the id trimmed to "9".
    prober.Send(s_search, "<!-- station 7 -->\n<multicastSearch>\n  <searchId> 9 </searchId>\n"
                          "</multicastSearch>");
    // All three replies carry id 9, so none of them answered an ignored datagram.
    const auto replies = prober.Collect(3);
    ASSERT_EQ(replies.size(), 3u);
    for (const std::string& reply : replies) {
        EXPECT_EQ(ElementText(reply, "searchId"), "9");
    }
}

TEST_F(DevsimSearch, ProbeWithoutSearchIdGetsRepliesWithoutOne)
{
    Prober prober;
    // A self-closing probe has no searchId; replies must then leave the element out rather than
    // send it empty.
    prober.Send(s_search, "<multicastSearch/>");
    const auto replies = prober.Collect(3);
    ASSERT_EQ(replies.size(), 3u);
    for (const std::string& reply : replies) {
        EXPECT_EQ(reply.find("<searchId>"), std::string::npos);
    }
}

TEST(DevsimSearchFlags, CountFleetReportsAddressesAndVersions)
{
    TempDir dir;
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    ASSERT_TRUE(sim.Start({"--count", "4", "--v3", "1", "--first-ip", "127.0.0.10", "--port", "0",
                           "--devName", "Line", "--build", "5", "--search", "127.0.0.1:0"},
                          error))
        << error;
    // ReadyCount must report all 4 generated cameras.
    EXPECT_EQ(sim.ReadyCount(), 4);
    Prober prober;
    prober.Send(sim.SearchAddress(), Probe("1"));
    const auto replies = prober.Collect(4);
    ASSERT_EQ(replies.size(), 4u);
    std::map<std::string, std::string> versionByIp;
    for (const std::string& reply : replies) {
        versionByIp[ElementText(reply, "ip")] = ElementText(reply, "softwareVer");
        EXPECT_EQ(ElementText(reply, "devName"), "Line");
        EXPECT_EQ(ElementText(reply, "build"), "5");
    }
    // Keyed by address so reply order does not matter: the first address expects 3.4.2, the other
    // three 4.0.0.
    EXPECT_EQ(versionByIp, (std::map<std::string, std::string>{{"127.0.0.10", "3.4.2"},
                                                               {"127.0.0.11", "4.0.0"},
                                                               {"127.0.0.12", "4.0.0"},
                                                               {"127.0.0.13", "4.0.0"}}));
}

} // namespace
