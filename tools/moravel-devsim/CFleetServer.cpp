/*
 * Binds a socket for each camera that does not refuse and hands every camera to one of a small set
 * of CServerWorker objects. It then optionally starts a CSearchResponder and finally starts the
 * workers with one shared start time. The workers and the responder share m_present, one flag per
 * camera index, and m_fleet, whose elements they hold by pointer or reference, so the vector must
 * not change size after Start.
 */
#include "CFleetServer.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// The socket is bound but not put into listening state here. getsockname writes the bound port
// back into the camera, so a fleet port of 0 becomes the real port before any search reply reports
// it.
int Bind(CAMERA_SETTINGS& camera, std::string& error)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::generic_category().message(errno);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(camera.listenPort);
    inet_pton(AF_INET, camera.listenIp.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot listen on " + camera.ListenText() + ": " +
                std::generic_category().message(errno);
        close(fd);
        return -1;
    }
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    camera.listenPort = ntohs(address.sin_port);
    return fd;
}

} // namespace

// make_unique of an array value-initializes, so every presence flag starts false: no camera is on
// the line until a worker marks it.
CFleetServer::CFleetServer(std::vector<CAMERA_SETTINGS> fleet, CEventRecorder& recorder)
    : m_fleet(std::move(fleet)), m_recorder(recorder),
      m_present(std::make_unique<std::atomic<bool>[]>(m_fleet.size()))
{}

CFleetServer::~CFleetServer()
{
    Stop();
}

bool CFleetServer::Start(const SERVER_OPTIONS& options, std::string& error)
{
    unsigned threads = options.threads;
    if (threads == 0) {
        // hardware_concurrency may return 0, which the clamp turns into one worker.
        threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    }
    for (unsigned i = 0; i < threads; ++i) {
        m_workers.push_back(
            std::make_unique<CServerWorker>(m_recorder, m_connectionCounter, m_present.get()));
    }
    for (std::size_t index = 0; index < m_fleet.size(); ++index) {
        CAMERA_SETTINGS& camera = m_fleet[index];
        // A refusing camera has no listener at all, but is on the line all
        // the same.
        int fd = -1;
        if (camera.fault.kind != FAULT_KIND::Refuse) {
            fd = Bind(camera, error);
            if (fd < 0) {
                return false;
            }
            m_recorder.Event(camera.mac, 0, "listen", {{"listen", camera.ListenText()}});
        }
        // Cameras are spread round robin: with three workers, camera 4 goes to worker 1. A
        // refusing camera is still handed over, with fd -1.
        m_workers[index % threads]->AddListener(fd, &camera, index);
    }
    if (!options.searchHost.empty() || options.multicast) {
        // The responder is built only after every bind, so the ports it reports are the resolved
        // ones.
        m_search = std::make_unique<CSearchResponder>(m_fleet, m_present.get(), m_recorder);
        if (!m_search->Start(options.searchHost, options.searchPort, options.multicast, error)) {
            return false;
        }
        if (!options.searchHost.empty()) {
            m_recorder.Event("", 0, "search", {{"search", m_search->UnicastAddress()}});
        }
    }
    // One start for every window, taken once every listener is bound.
    const uint64_t startMs = CServerWorker::NowMs();
    for (unsigned i = 0; i < threads; ++i) {
        if (!m_workers[i]->Start(static_cast<int>(i), startMs, error)) {
            return false;
        }
    }
    return true;
}

void CFleetServer::Stop()
{
    if (m_search) {
        m_search->Stop();
    }
    for (auto& worker : m_workers) {
        worker->Stop();
    }
}
