// Cameras arriving on and leaving a line: outside its window a camera
// neither answers probes nor takes connections, and each arrival and
// departure is recorded.
#include "DevsimClient.h"
#include "DevsimProber.h"
#include "DevsimProcess.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

using nlohmann::json;

// Has no window, so it is on the line for the whole run.
const std::string ALWAYS = "00:1a:2b:25:00:01";
const std::string LATE = "00:1a:2b:25:00:02";    // arrives after WINDOW_MS
const std::string LEAVING = "00:1a:2b:25:00:03"; // leaves after WINDOW_MS
constexpr int WINDOW_MS = 2000;

// Sends one probe to the search address, asks the prober for the expected number of replies, and
// returns the set of MACs that answered.
std::set<std::string> Answering(const std::string& search, std::size_t expected)
{
    DevsimProber prober;
    prober.Send(search, DevsimProber::Probe("7"));
    std::set<std::string> macs;
    for (const std::string& reply : prober.Collect(expected)) {
        macs.insert(DevsimProber::Text(reply, "mac"));
    }
    return macs;
}

// Every event of this kind, by MAC.
std::multimap<std::string, json> EventsOf(const std::vector<json>& events, const std::string& kind)
{
    // A multimap, so a camera with several events of one kind shows up as a count above one, which
    // the tests check against. Events missing "event" or "mac" read as "" and are only kept if
    // kind itself is "".
    std::multimap<std::string, json> found;
    for (const json& event : events) {
        if (event.value("event", "") == kind) {
            found.emplace(event.value("mac", ""), event);
        }
    }
    return found;
}

TEST(DevsimArrival, CamerasAnswerOnlyWhileOnTheLine)
{
    TempDir dir;
    // Each camera gets its own 127.3.25.x address with port 0, so their addresses can be told
    // apart and the real ports come from ListenByMac.
    const json fleet = {
        {"cameras",
         {{{"mac", ALWAYS}, {"listen", "127.3.25.10:0"}},
          {{"mac", LATE}, {"listen", "127.3.25.11:0"}, {"arriveAfterMs", WINDOW_MS}},
          {{"mac", LEAVING}, {"listen", "127.3.25.12:0"}, {"leaveAfterMs", WINDOW_MS}}}}};
    std::ofstream(dir.Path() / "fleet.json") << fleet.dump();
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    ASSERT_TRUE(sim.Start(
        {"--fleet", (dir.Path() / "fleet.json").string(), "--search", "127.3.25.1:0"}, error))
        << error;
    const auto listen = sim.ListenByMac();
    const std::string search = sim.SearchAddress();

    // Before the window: the late camera is not there at all.
    EXPECT_EQ(Answering(search, 2), (std::set<std::string>{ALWAYS, LEAVING}));
    // Receives the errno of the failed connect. ECONNREFUSED shows that nothing listens, as
    // opposed to a time-out.
    int refused = 0;
    DevsimClient early;
    EXPECT_FALSE(early.Connect(listen.at(LATE), &refused));
    EXPECT_EQ(refused, ECONNREFUSED);
    DevsimClient leaving;
    // Opened while LEAVING is still on the line, so its closing can be checked after the camera
    // has left.
    ASSERT_TRUE(leaving.Connect(listen.at(LEAVING)));
    std::string hello;
    ASSERT_TRUE(leaving.ReadHello(hello));

    // The line moves on: bounded by several windows.
    std::set<std::string> answering;
    // Probing repeats until LATE has arrived and LEAVING has gone, bounded at five windows (10 s).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * WINDOW_MS);
    while (answering != std::set<std::string>{ALWAYS, LATE} &&
           std::chrono::steady_clock::now() < until) {
        answering = Answering(search, 2);
    }
    EXPECT_EQ(answering, (std::set<std::string>{ALWAYS, LATE}));
    // The connection of the camera that left went with it.
    EXPECT_TRUE(leaving.WaitClosed());
    DevsimClient late;
    ASSERT_TRUE(late.Connect(listen.at(LATE)));
    // The late camera serves a full login once it has arrived.
    EXPECT_TRUE(late.Login("admin", "402817"));
    DevsimClient gone;
    EXPECT_FALSE(gone.Connect(listen.at(LEAVING), &refused));
    EXPECT_EQ(refused, ECONNREFUSED);

    // Read after all the checks above, so the departure has already been recorded.
    const auto events = sim.Events();
    const auto arrivals = EventsOf(events, "arrive");
    const auto departures = EventsOf(events, "leave");
    // Cameras without a window have no arrival of their own.
    EXPECT_EQ(arrivals.count(ALWAYS), 0u);
    EXPECT_EQ(departures.count(ALWAYS), 0u);
    ASSERT_EQ(arrivals.count(LATE), 1u);
    // afterMs counts from the start of the run; the arrival must come no earlier than the window.
    EXPECT_GE(arrivals.find(LATE)->second.value("afterMs", -1), WINDOW_MS);
    EXPECT_EQ(departures.count(LATE), 0u);
    ASSERT_EQ(arrivals.count(LEAVING), 1u);
    // LEAVING does get an arrival of its own, inside the window, before its departure.
    EXPECT_GE(arrivals.find(LEAVING)->second.value("afterMs", -1), 0);
    EXPECT_LT(arrivals.find(LEAVING)->second.value("afterMs", -1), WINDOW_MS);
    ASSERT_EQ(departures.count(LEAVING), 1u);
    EXPECT_GE(departures.find(LEAVING)->second.value("afterMs", -1), WINDOW_MS);
    // Events are looked up by the client's local address; the last one must be the disconnect
    // caused by the departure.
    const auto left = sim.ConnectionEvents(leaving.LocalAddress());
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back().value("event", ""), "disconnect");
    EXPECT_EQ(left.back().value("reason", ""), "left the line");
}

TEST(DevsimArrival, ArriveEveryAndStayPaceAFleet)
{
    TempDir dir;
    DevsimProcess sim(dir.Path() / "record");
    std::string error;
    constexpr int CAMERAS = 3;
    constexpr int EVERY_MS = 200;
    constexpr int STAY_MS = 300;
    // Camera k arrives at k*200 ms and leaves at k*200+300 ms, so the last one should leave near
    // 700 ms, well inside the 10 s bound below.
    ASSERT_TRUE(
        sim.Start({"--count", std::to_string(CAMERAS), "--first-ip", "127.3.25.20", "--port", "0",
                   "--arrive-every", std::to_string(EVERY_MS), "--stay", std::to_string(STAY_MS)},
                  error))
        << error;
    // Until the last camera has left; bounded.
    std::vector<json> events;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Events are re-read every 20 ms until all three departures are in or time runs out.
    while (EventsOf(events, "leave").size() < CAMERAS && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        events = sim.Events();
    }
    const auto arrivals = EventsOf(events, "arrive");
    const auto departures = EventsOf(events, "leave");
    ASSERT_EQ(arrivals.size(), std::size_t{CAMERAS});
    ASSERT_EQ(departures.size(), std::size_t{CAMERAS});
    // k counts cameras in ListenByMac's iteration order, and the bounds below take that order to
    // be the order of arrival. They are lower bounds only, so slow runs still pass.
    int k = 0;
    for (const auto& [mac, listenAt] : sim.ListenByMac()) {
        SCOPED_TRACE(mac);
        ASSERT_EQ(arrivals.count(mac), 1u);
        ASSERT_EQ(departures.count(mac), 1u);
        // Never early; camera k arrives k periods after the start.
        const int64_t arrived = arrivals.find(mac)->second.value("afterMs", int64_t{-1});
        const int64_t departed = departures.find(mac)->second.value("afterMs", int64_t{-1});
        EXPECT_GE(arrived, k * EVERY_MS);
        EXPECT_GE(departed, k * EVERY_MS + STAY_MS);
        EXPECT_GT(departed, arrived);
        ++k;
    }
}

} // namespace
