#include "CSearchDriver.h"

#include "CSearchLibrary.h"
#include "CommandRunner.h"
#include "NetworkStatus.h"
#include "SearchResultParser.h"
#include "VexloSearch.h"

#include <chrono>
#include <cstdlib>
#include <pthread.h>

CSearchDriver::CSearchDriver(CSearchNotifySink& sink)
    : m_sink(sink), m_networkProbe(&CSearchDriver::SearchNetworkAlive)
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
    pthread_setname_np(pthread_self(), "search-wait");
    while (!m_stopRequested) {
        if (m_networkProbe()) {
            VEXLO_SEARCH_StartAuto(1);
            return;
        }
        // 500 ms between polls, in slices so that a close never waits long.
        for (int slept = 0; slept < kNetworkPollMs && !m_stopRequested; slept += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

bool CSearchDriver::SearchNetworkAlive()
{
    const char* list = std::getenv("MORAVEL_SEARCH_TARGETS");
    if (list) {
        auto targets = CSearchLibrary::ParseTargets(list);
        for (const auto& target : targets.unicast) {
            if (CanReach(target.sin_addr.s_addr)) {
                return true;
            }
        }
        if (!targets.probeInterfaces) {
            return false;
        }
    }
    return IsNetworkAlive();
}

std::vector<std::string> CSearchDriver::LinkLocalRouteCommand()
{
    std::vector<std::string> argv{"ip", "route", "add", "169.254.0.0/16"};
    for (const auto& item : ListIPv4Interfaces()) {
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
