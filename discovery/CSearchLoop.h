#pragma once

#include "SearchTargets.h"
#include "VexloSearch.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

// One run of automatic search: its socket, the devices it knows and the
// callback it reports to. Every start of the library makes a new one, so a
// run that is still ending (stopped from inside its own callback) never
// shares state with the next.
class CSearchLoop
{
public:
    struct SETTINGS
    {
        VEXLO_SEARCH_CALLBACK callback = nullptr;
        void* user = nullptr;
        size_t maxDatagram = 32 * 1024;
        uint32_t probeIntervalMs = 2000;
        SEARCH_TARGETS targets;
    };

    explicit CSearchLoop(SETTINGS settings);
    CSearchLoop(const CSearchLoop&) = delete;
    CSearchLoop& operator=(const CSearchLoop&) = delete;

    // Probes and reads replies until RequestStop; runs on the library's thread.
    void Run();

    // No report is made after this returns on the loop's own thread, or
    // after the loop's thread has been joined.
    void RequestStop() { m_stop = true; }

    // Run has returned (stopped, or its socket could not be opened).
    bool Finished() const { return m_finished; }

    // The decimal id sent in every probe of this process.
    static uint32_t SearchId();

private:
    struct KNOWN_DEVICE
    {
        std::string document;   // last reported, as received
        std::string comparable; // without its searchId
        uint64_t lastAnswered = 0;
    };

    bool OpenSocket();
    void SendProbes();
    void ReadReplies();
    void HandleReply(const char* data, size_t length);
    void ReportGone();
    void Report(const std::string& mac, int kind, const std::string& document);

    const SETTINGS m_settings;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    int m_socket = -1;
    uint64_t m_probeCount = 0;
    std::map<std::string, KNOWN_DEVICE> m_known;
};
