#pragma once

#include "CSearchNotifySink.h"
#include "SearchTargets.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Drives the search library for a window: registers the callback, waits in a
// thread for the network and then starts automatic search, adds the
// link-local route once, and stops everything when the window closes.
class CSearchDriver
{
public:
    // targets: what the program read at start-up (the group by default).
    explicit CSearchDriver(CSearchNotifySink& sink,
                           SEARCH_TARGETS targets = DefaultSearchTargets());
    ~CSearchDriver();
    CSearchDriver(const CSearchDriver&) = delete;
    CSearchDriver& operator=(const CSearchDriver&) = delete;

    // Initial, the search thread, then the route command.
    void Start();

    // Ends the search thread at once (even while it waits for the network),
    // then quits the library. No report reaches the sink after it returns.
    void Stop();

    // Replaces the "network alive" test (tests simulate a network coming up).
    void SetNetworkProbe(std::function<bool()> probe);

    // The route command for the link-local range through the first adapter.
    static std::vector<std::string> LinkLocalRouteCommand();
    static void AddLinkLocalRoute();

    // Alive: an up interface that reaches one of the unicast targets, or, when
    // the targets include probing every interface, an up, running,
    // non-loopback interface.
    static bool SearchNetworkAlive(const SEARCH_TARGETS& targets);

    static constexpr int NETWORK_POLL_MS = 500;

private:
    static void SearchResultCallback(const char* mac, int kind, const char* xml, void* user);
    void SearchThreadProc();

    CSearchNotifySink& m_sink;
    const SEARCH_TARGETS m_targets;
    std::function<bool()> m_networkProbe;
    std::thread m_hSearchThread;
    std::atomic<bool> m_stopRequested{false};
    bool m_started = false;
};
