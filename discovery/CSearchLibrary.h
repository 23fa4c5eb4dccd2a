#pragma once

#include "VexloSearch.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

// The search library behind the VEXLO_SEARCH_ functions; tests run their own
// instances with a short probe interval.
class CSearchLibrary
{
public:
    static constexpr const char* kGroupAddress = "239.255.83.11";
    static constexpr uint16_t kSearchPort = 18311;

    struct SEARCH_TARGETS
    {
        std::vector<sockaddr_in> unicast;
        std::vector<sockaddr_in> groups; // multicast entries of the list
        bool probeInterfaces = true;     // multicast on every interface
    };

    explicit CSearchLibrary(uint32_t probeIntervalMs = 2000);
    ~CSearchLibrary();
    CSearchLibrary(const CSearchLibrary&) = delete;
    CSearchLibrary& operator=(const CSearchLibrary&) = delete;

    int Initial(VEXLO_SEARCH_CALLBACK callback, void* user, int maxKiB);
    int StartAuto(int start);
    void Quit();

    // Targets from a "host:port,host:port" list (MORAVEL_SEARCH_TARGETS); an
    // unset list probes the group on every interface. Bad entries are skipped.
    static SEARCH_TARGETS ParseTargets(const char* list);

    // The decimal id sent in every probe of this process.
    static uint32_t SearchId();

private:
    struct KNOWN_DEVICE
    {
        std::string document;   // last reported, as received
        std::string comparable; // without its searchId
        uint64_t lastAnswered = 0;
    };

    void StopThread();
    void Run();
    bool OpenSocket();
    void SendProbes();
    void ReadReplies();
    void HandleReply(const char* data, size_t length);
    void ReportGone();
    void Report(const std::string& mac, int kind, const std::string& document);

    const uint32_t m_probeIntervalMs;
    std::mutex m_controlLock;
    VEXLO_SEARCH_CALLBACK m_callback = nullptr;
    void* m_user = nullptr;
    size_t m_maxDatagram = 32 * 1024;
    std::thread m_thread;
    std::atomic<bool> m_running{false};

    // Touched by the search thread only (set before it starts).
    VEXLO_SEARCH_CALLBACK m_activeCallback = nullptr;
    void* m_activeUser = nullptr;
    int m_socket = -1;
    SEARCH_TARGETS m_targets;
    uint64_t m_probeCount = 0;
    std::map<std::string, KNOWN_DEVICE> m_known;
};
