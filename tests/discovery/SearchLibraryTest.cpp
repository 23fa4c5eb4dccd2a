/*
 * Drives CSearchLibrary against a FakeSearchDevice whose answer each test scripts per probe. The
 * fixture records every callback, with its thread, under a mutex and wakes waiters through a
 * condition variable. The tests pin down the reported kinds (1 first seen, 3 changed, 2 gone) and
 * the filtering of replies by search id, root, MAC and size. They also pin down the rules for
 * Quit: no callback or probe after it returns, and no deadlock when a callback quits or calls back
 * into the library while another thread quits.
 */
#include "CSearchLibrary.h"
#include "FakeSearchDevice.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One callback as the test saw it; the thread id lets a test tell which search loop made the
// report.
struct CALL
{
    std::string mac;
    int kind;
    std::string xml;
    std::thread::id thread;
};

class SearchLibraryTest : public ::testing::Test
{
protected:
    // Passed to the library's constructor; tests that check for silence wait three of these.
    static constexpr uint32_t INTERVAL_MS = 60;

    // Quit runs even when an assertion ended the test early, so no loop outlives the fixture it
    // calls into; a test that already quit makes this a second call.
    void TearDown() override { library.Quit(); }

    // Copies the C strings into std::string under the lock before notifying, so waiters only see
    // complete records.
    static void Callback(const char* mac, int kind, const char* xml, void* user)
    {
        auto* self = static_cast<SearchLibraryTest*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->calls.push_back({mac, kind, xml, std::this_thread::get_id()});
        self->changed.notify_all();
    }

    void Start()
    {
        // The fixture itself is the user pointer Callback receives; StartAuto is given the fake
        // device's target list.
        library.Initial(&SearchLibraryTest::Callback, this, 32);
        library.StartAuto(1, ParseSearchTargets(device.Target().c_str()));
    }

    // Waits (bounded) until count calls arrived.
    bool WaitForCalls(size_t count, std::chrono::milliseconds limit = 3000ms)
    {
        std::unique_lock<std::mutex> guard(lock);
        // Returns false if the count is not reached within the limit, so a test fails instead of
        // hanging.
        return changed.wait_for(guard, limit, [&] { return calls.size() >= count; });
    }
    std::vector<CALL> Calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }

    // Replies echo the probe's id; an empty id leaves the searchId element out entirely.
    static std::string Document(const std::string& id, const std::string& mac,
                                const std::string& name)
    {
        return "<multicastSearchResult>" +
               (id.empty() ? std::string() : "<searchId>" + id + "</searchId>") + "<mac>" + mac +
               "</mac><productInfo><devName>" + name +
               "</devName></productInfo></multicastSearchResult>";
    }

    FakeSearchDevice device;
    CSearchLibrary library{INTERVAL_MS};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<CALL> calls;
};

} // namespace

TEST_F(SearchLibraryTest, FirstSeenChangedAndGone)
{
    std::atomic<int> phase{0};
    // Phase 0 answers with the name "one", phase 1 renames the device to "two", and any other
    // phase answers nothing, so the device disappears.
    device.SetAnswer([&](const std::string& id) -> std::vector<std::string> {
        switch (phase.load()) {
        case 0:
            return {Document(id, "aa:01", "one")};
        case 1:
            return {Document(id, "aa:01", "two")};
        default:
            return {};
        }
    });
    Start();
    ASSERT_TRUE(WaitForCalls(1));
    // Unchanged answers to later probes report nothing.
    int probes = device.Probes();
    // Three more probes with an unchanged document must add no report: only a change is reported.
    while (device.Probes() < probes + 3) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(Calls().size(), 1u);

    phase = 1;
    ASSERT_TRUE(WaitForCalls(2));
    phase = 2;
    // Silence produces kind 2, and its document is the last one stored, the one with the name
    // "two".
    ASSERT_TRUE(WaitForCalls(3));

    auto got = Calls();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].mac, "aa:01");
    EXPECT_EQ(got[0].kind, 1);
    EXPECT_NE(got[0].xml.find("one"), std::string::npos);
    EXPECT_EQ(got[1].kind, 3);
    EXPECT_NE(got[1].xml.find("two"), std::string::npos);
    EXPECT_EQ(got[2].kind, 2);
    EXPECT_NE(got[2].xml.find("two"), std::string::npos) << "gone carries the last document";

    // Back again: first seen once more.
    phase = 0;
    ASSERT_TRUE(WaitForCalls(4));
    EXPECT_EQ(Calls()[3].kind, 1);
}

TEST_F(SearchLibraryTest, ForeignSearchIdAndBadRepliesAreIgnored)
{
    device.SetAnswer([&](const std::string& id) -> std::vector<std::string> {
        // Of these five replies only the last one is reported. A mismatched search id, an empty
        // MAC, a foreign root element and a reply padded past the size limit are each dropped,
        // while a reply with no searchId at all is accepted.
        return {Document(id + "1", "aa:foreign", "x"), Document(id, "", "no mac"),
                "<other><mac>aa:other</mac></other>",
                std::string(40 * 1024, ' ') + Document(id, "aa:big", "x"),
                Document("", "aa:noid", "x")};
    });
    Start();
    ASSERT_TRUE(WaitForCalls(1));
    int probes = device.Probes();
    // Two more probes give any dropped reply the chance to show up late.
    while (device.Probes() < probes + 2) {
        std::this_thread::sleep_for(10ms);
    }
    auto got = Calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mac, "aa:noid");
}

TEST_F(SearchLibraryTest, DatagramAtTheLimitIsAcceptedOneByteMoreDropped)
{
    device.SetAnswer([&](const std::string& id) -> std::vector<std::string> {
        std::string small = Document(id, "aa:fits", "x");
        std::string large = Document(id, "aa:large", "x");
        // Padding makes the first datagram exactly 32 KiB and the second one byte longer, so only
        // aa:fits may be reported.
        return {std::string(32 * 1024 - small.size(), ' ') + small,
                std::string(32 * 1024 + 1 - large.size(), ' ') + large};
    });
    Start();
    ASSERT_TRUE(WaitForCalls(1));
    int probes = device.Probes();
    while (device.Probes() < probes + 2) {
        std::this_thread::sleep_for(10ms);
    }
    auto got = Calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mac, "aa:fits");
}

TEST_F(SearchLibraryTest, NoCallbackAfterQuitReturns)
{
    std::atomic<int> n{0};
    device.SetAnswer([&](const std::string& id) -> std::vector<std::string> {
        // A new device on every probe keeps callbacks coming.
        return {Document(id, "aa:" + std::to_string(++n), "x")};
    });
    Start();
    ASSERT_TRUE(WaitForCalls(2));
    // Quit from the test thread; for three intervals afterwards, neither callbacks nor probes may
    // arrive.
    library.Quit();
    size_t atQuit = Calls().size();
    int probes = device.Probes();
    std::this_thread::sleep_for(std::chrono::milliseconds(INTERVAL_MS * 3));
    EXPECT_EQ(Calls().size(), atQuit);
    EXPECT_EQ(device.Probes(), probes) << "probes after quit";
    library.Quit(); // twice is harmless
}

// A callback that stops the search from inside, on its first report of a
// kind (0: any), and then waits until the test releases it.
struct STOPPING_CALLBACK
{
    CSearchLibrary* library = nullptr;
    int quitOnKind = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> kinds;
    bool quitReturned = false;
    bool callAfterQuit = false;
    bool release = false;

    // Records the kind, then returns early if its Quit already returned or the kind is not the
    // chosen one. Otherwise it calls Quit from inside the callback, sets quitReturned and blocks
    // for up to 3 s until the test sets release, holding the loop inside its callback.
    static void Callback(const char* /*mac*/, int kind, const char* /*xml*/, void* user)
    {
        auto* self = static_cast<STOPPING_CALLBACK*>(user);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            // Sticky flag: any call that arrives after this callback's Quit returned counts as a
            // failure, and the tests check it.
            self->callAfterQuit = self->callAfterQuit || self->quitReturned;
            self->kinds.push_back(kind);
            self->changed.notify_all();
            if (self->quitReturned || (self->quitOnKind != 0 && kind != self->quitOnKind)) {
                return;
            }
        }
        self->library->Quit();
        std::unique_lock<std::mutex> guard(self->lock);
        self->quitReturned = true;
        self->changed.notify_all();
        self->changed.wait_for(guard, 3s, [self] { return self->release; });
    }

    // Waits up to 3 s under the struct's own lock for the predicate, returning false on timeout.
    template <class PREDICATE>
    bool WaitFor(PREDICATE done)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 3s, done);
    }
};

TEST_F(SearchLibraryTest, QuitFromTheCallbackEndsTheReportsOfItsPass)
{
    // Two devices that go silent together are reported gone in one pass;
    // the callback quits on the first of them.
    std::atomic<bool> silent{false};
    device.SetAnswer([&](const std::string& id) -> std::vector<std::string> {
        if (silent) {
            return {};
        }
        return {Document(id, "aa:01", "x"), Document(id, "aa:02", "x")};
    });
    STOPPING_CALLBACK stopper;
    stopper.library = &library;
    stopper.quitOnKind = 2;
    // release is set in advance, so the callback returns right after its Quit and the loop is free
    // to go on with its pass.
    stopper.release = true;
    library.Initial(&STOPPING_CALLBACK::Callback, &stopper, 32);
    library.StartAuto(1, ParseSearchTargets(device.Target().c_str()));
    // Two first-seen reports, one for each device, before both fall silent.
    ASSERT_TRUE(stopper.WaitFor([&] { return stopper.kinds.size() >= 2; }));
    silent = true;
    ASSERT_TRUE(stopper.WaitFor([&] { return stopper.quitReturned; }));
    // The rest of the pass would follow at once, when the callback returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(INTERVAL_MS));

    std::lock_guard<std::mutex> guard(stopper.lock);
    // Both devices go silent in the same pass, but the Quit made during the first gone report cuts
    // off the second one.
    EXPECT_EQ(stopper.kinds, (std::vector<int>{1, 1, 2}));
    EXPECT_FALSE(stopper.callAfterQuit);
}

TEST_F(SearchLibraryTest, StartAfterQuitFromTheCallbackRunsOneLoop)
{
    // A document that changes on every probe keeps reports coming.
    std::atomic<int> answers{0};
    device.SetAnswer([&](const std::string& id) -> std::vector<std::string> {
        return {Document(id, "aa:01", std::to_string(++answers))};
    });
    STOPPING_CALLBACK stopper;
    stopper.library = &library;
    // quitOnKind stays 0, so the very first report quits and then blocks until it is released.
    library.Initial(&STOPPING_CALLBACK::Callback, &stopper, 32);
    library.StartAuto(1, ParseSearchTargets(device.Target().c_str()));
    // The old loop is held inside its callback, after its Quit, while the
    // search starts again.
    ASSERT_TRUE(stopper.WaitFor([&] { return stopper.quitReturned; }));
    // Re-initialises the same library with the fixture's Callback and starts again while the old
    // thread is still parked; any report from the released old loop would arrive here from another
    // thread.
    Start();
    {
        std::lock_guard<std::mutex> guard(stopper.lock);
        stopper.release = true;
        stopper.changed.notify_all();
    }
    // The name changes on every probe, so after the new loop's first-seen report every report is
    // kind 3.
    ASSERT_TRUE(WaitForCalls(6));
    library.Quit();

    auto got = Calls();
    EXPECT_EQ(got[0].kind, 1);
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i].thread, got[0].thread) << "report " << i << " from a second loop";
        EXPECT_EQ(got[i].kind, 3) << "report " << i;
    }
    std::lock_guard<std::mutex> guard(stopper.lock);
    // The old loop called the stopper exactly once, for the report that made it quit.
    EXPECT_EQ(stopper.kinds.size(), 1u);
}

// A callback that calls into the library once, while another thread is
// stopping it: the stop must not wait for a callback that waits for the stop.
struct REENTERING_CALLBACK
{
    CSearchLibrary* library = nullptr;
    // The library call to make from inside the callback, chosen per case.
    void (*call)(REENTERING_CALLBACK&) = nullptr;
    SEARCH_TARGETS targets;
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> stopping{false};

    static void Callback(const char* /*mac*/, int /*kind*/, const char* /*xml*/, void* user)
    {
        auto* self = static_cast<REENTERING_CALLBACK*>(user);
        ++self->calls;
        // Only the first call re-enters the library; later calls just count, so a loop that keeps
        // running shows up in calls.
        if (self->entered.exchange(true)) {
            return;
        }
        // Waits up to 3 s for the test to start the quitting thread.
        for (int i = 0; i < 300 && !self->stopping; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // Long enough for the stop to be waiting for this thread.
        std::this_thread::sleep_for(50ms);
        self->call(*self);
    }
};

TEST_F(SearchLibraryTest, CallbackCallsInWhileAnotherThreadQuits)
{
    std::atomic<int> answers{0};
    device.SetAnswer([&](const std::string& id) -> std::vector<std::string> {
        return {Document(id, "aa:01", std::to_string(++answers))};
    });
    struct Case
    {
        const char* name;
        void (*call)(REENTERING_CALLBACK&);
    };
    // Each case calls a different library entry point from the callback while Quit runs on another
    // thread.
    const Case cases[] = {
        {"Initial",
         [](REENTERING_CALLBACK& self) {
             self.library->Initial(&REENTERING_CALLBACK::Callback, &self, 32);
         }},
        {"StartAuto(0)", [](REENTERING_CALLBACK& self) { self.library->StartAuto(0); }},
        {"StartAuto(1)",
         [](REENTERING_CALLBACK& self) { self.library->StartAuto(1, self.targets); }},
        {"Quit", [](REENTERING_CALLBACK& self) { self.library->Quit(); }},
    };
    for (const auto& c : cases) {
        // A fresh library and state for each case, on the heap so they can be left alive if that
        // case deadlocks.
        auto library = std::make_unique<CSearchLibrary>(INTERVAL_MS);
        auto state = std::make_unique<REENTERING_CALLBACK>();
        state->library = library.get();
        state->call = c.call;
        state->targets = ParseSearchTargets(device.Target().c_str());
        library->Initial(&REENTERING_CALLBACK::Callback, state.get(), 32);
        library->StartAuto(1, state->targets);
        for (int i = 0; i < 300 && !state->entered; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(state->entered) << c.name;

        std::promise<void> quitDone;
        auto quitReturned = quitDone.get_future();
        std::thread quitter([&library, &quitDone] {
            library->Quit();
            quitDone.set_value();
        });
        state->stopping = true;
        // Quit must return within 5 s even though its callback is about to call back into the
        // library.
        if (quitReturned.wait_for(5s) != std::future_status::ready) {
            // Both threads are blocked for good: leave them what they use.
            quitter.detach();
            // Releasing the owners keeps the library and state alive for the blocked threads
            // instead of destroying objects they still use.
            library.release();
            state.release();
            ADD_FAILURE() << c.name << ": Quit waits for a callback that waits for Quit";
            continue;
        }
        quitter.join();
        // Calls counted when Quit returned; none may follow over three intervals.
        int atQuit = state->calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(INTERVAL_MS * 3));
        EXPECT_EQ(state->calls, atQuit) << c.name << ": callback after Quit returned";
    }
}

TEST(SearchTargets, ListParsing)
{
    // Entries are comma-separated host:port pairs with spaces trimmed. "bad", ":1" and "x:" are
    // skipped, and the two loopback entries become unicast targets. The group address goes to
    // groups and turns on probing of interfaces.
    auto targets =
        ParseSearchTargets("127.0.0.1:18311, 127.0.0.2:9 ,bad,:1,x:,239.255.83.11:18311");
    ASSERT_EQ(targets.unicast.size(), 2u);
    EXPECT_EQ(ntohs(targets.unicast[1].sin_port), 9);
    ASSERT_EQ(targets.groups.size(), 1u);
    EXPECT_TRUE(targets.probeInterfaces);

    // A list of unicast targets alone neither adds the group nor probes interfaces.
    auto only = ParseSearchTargets("127.0.0.1:5000");
    EXPECT_FALSE(only.probeInterfaces);
    EXPECT_TRUE(only.groups.empty());

    // An empty list is a list: it probes nothing rather than the group.
    auto empty = ParseSearchTargets("");
    EXPECT_FALSE(empty.probeInterfaces);
    EXPECT_TRUE(empty.unicast.empty());

    // No list: the group on every interface.
    auto none = ParseSearchTargets(nullptr);
    EXPECT_TRUE(none.probeInterfaces);
    EXPECT_TRUE(none.unicast.empty());
    ASSERT_EQ(none.groups.size(), 1u);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &none.groups[0].sin_addr, text, sizeof(text));
    EXPECT_STREQ(text, "239.255.83.11");
    EXPECT_EQ(ntohs(none.groups[0].sin_port), 18311);
}

TEST(SearchLibrary, QuitWithoutStartIsSafe)
{
    // Quit, then StartAuto(0), on a library that was never initialised or started; both must
    // return.
    CSearchLibrary library;
    library.Quit();
    library.StartAuto(0);
}
