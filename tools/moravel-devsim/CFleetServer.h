#pragma once

#include "CEventRecorder.h"
#include "CFleetConfig.h"
#include "CSearchResponder.h"
#include "CServerWorker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SERVER_OPTIONS
{
    std::string searchHost; // empty: no unicast search responder
    uint16_t searchPort = 0;
    bool multicast = false;
    unsigned threads = 0; // 0: one per core, at most 4
};

// The whole fleet: one listening socket per camera (except "refuse"), spread
// over a few event-loop workers, and the search responder. A camera is on
// the line (answers probes, takes connections) only within its window; the
// worker that serves it moves it on and off, the responder reads where it is.
class CFleetServer
{
public:
    CFleetServer(std::vector<CAMERA_SETTINGS> fleet, CEventRecorder& recorder);
    ~CFleetServer();
    CFleetServer(const CFleetServer&) = delete;
    CFleetServer& operator=(const CFleetServer&) = delete;

    // Binds every listener (port 0 resolved into the fleet; a camera that
    // arrives later is bound now and listens from its arrival), then starts
    // the search responder and the workers. false with a message on any
    // failure.
    bool Start(const SERVER_OPTIONS& options, std::string& error);
    void Stop();
    std::size_t CameraCount() const { return m_fleet.size(); }

private:
    std::vector<CAMERA_SETTINGS> m_fleet;
    CEventRecorder& m_recorder;
    std::atomic<uint64_t> m_connectionCounter{0};
    // By camera index: on the line now.
    std::unique_ptr<std::atomic<bool>[]> m_present;
    std::vector<std::unique_ptr<CServerWorker>> m_workers;
    std::unique_ptr<CSearchResponder> m_search;
};
