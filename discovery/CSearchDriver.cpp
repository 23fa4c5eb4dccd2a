/*
 * Connects the search library to a sink. Start registers the callback, runs a thread that polls
 * for a usable network and then starts automatic search once, and runs the link-local route
 * command. Stop sets a flag the thread checks every 20 ms, joins it and quits the library. Results
 * are parsed on the library's thread and posted to the sink.
 */
#include "CSearchDriver.h"

#include "CSignalStack.h"
#include "CommandRunner.h"
#include "NetworkStatus.h"
#include "SearchResultParser.h"
#include "ThreadName.h"
#include "VexloSearch.h"

#include <chrono>

CSearchDriver::CSearchDriver(CSearchNotifySink& sink, SEARCH_TARGETS targets)
    : m_sink(sink), m_targets(std::move(targets)),
      m_networkProbe([this] { return SearchNetworkAlive(m_targets); })
{}

CSearchDriver::~CSearchDriver()
{
    Stop();
}

void CSearchDriver::SetNetworkProbe(std::function<bool()> probe)
{
    m_networkProbe = std::move(probe);
}

void CSearchDriver::Start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    m_stopRequested = false;
    // The callback is registered before the thread can start the search, so no result arrives
    // without it.
    VEXLO_SEARCH_Initial(&CSearchDriver::SearchResultCallback, this, 32);
    m_hSearchThread = std::thread([this] { SearchThreadProc(); });
    AddLinkLocalRoute();
}

void CSearchDriver::Stop()
{
    if (!m_started) {
        return;
    }
    m_stopRequested = true;
    if (m_hSearchThread.joinable()) {
        m_hSearchThread.join();
    }
    // Joining first means any StartAuto call from the thread has returned before Quit runs.
    VEXLO_SEARCH_Quit();
    m_started = false;
}

void CSearchDriver::SearchResultCallback(const char* mac, int kind, const char* xml, void* user)
{
    auto* driver = static_cast<CSearchDriver*>(user);
    ParseSearchResult(mac, kind, xml, driver->m_sink);
}

void CSearchDriver::SearchThreadProc()
{
    CSignalStack signalStack;
    SetCurrentThreadName("search-wait");
    while (!m_stopRequested) {
        if (m_networkProbe()) {
            // Search is started only once; the thread then ends.
            VEXLO_SEARCH_StartAuto(1, m_targets);
            return;
        }
        // 500 ms between polls, in slices so that a close never waits long.
        for (int slept = 0; slept < NETWORK_POLL_MS && !m_stopRequested; slept += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

bool CSearchDriver::SearchNetworkAlive(const SEARCH_TARGETS& targets)
{
    for (const auto& target : targets.unicast) {
        if (CanReach(target.sin_addr.s_addr)) {
            return true;
        }
    }
    // When no unicast target is reachable, only the interface test is left, and only if probing
    // interfaces is enabled.
    return targets.probeInterfaces && IsNetworkAlive();
}

std::vector<std::string> CSearchDriver::LinkLocalRouteCommand()
{
    std::vector<std::string> argv{"ip", "route", "add", "169.254.0.0/16"};
    for (const auto& item : ListIPv4Interfaces()) {
        // Only the first non-loopback interface is named; with none, the command is run without a
        // dev argument.
        if (!item.loopback) {
            argv.push_back("dev");
            argv.push_back(item.name);
            break;
        }
    }
    return argv;
}

void CSearchDriver::AddLinkLocalRoute()
{
    // Its failure (no adapter, no permission) is ignored, as it always was.
    RunCommand(LinkLocalRouteCommand());
}
