#pragma once

#include "CEventRecorder.h"
#include "CFleetConfig.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Answers search probes for the whole fleet through one socket per address:
// every camera sends its own reply datagram to the probe's source. Runs one
// thread, stopped and joined by its owner.
class CSearchResponder
{
public:
    static constexpr const char* GROUP = "239.255.83.11";
    static constexpr uint16_t GROUP_PORT = 18311;
    static constexpr std::size_t MAX_DATAGRAM = 32 * 1024;

    // present: by camera index, whether it is on the line (answers probes).
    CSearchResponder(const std::vector<CAMERA_SETTINGS>& fleet, const std::atomic<bool>* present,
                     CEventRecorder& recorder);
    ~CSearchResponder();
    CSearchResponder(const CSearchResponder&) = delete;
    CSearchResponder& operator=(const CSearchResponder&) = delete;

    // unicastHost empty: no unicast socket. The fleet's ports must be final.
    bool Start(const std::string& unicastHost, uint16_t unicastPort, bool multicast,
               std::string& error);
    void Stop();
    // The unicast socket's bound address (port 0 resolved), or "".
    std::string UnicastAddress() const { return m_unicastAddress; }

    // false: not a probe (root element other than multicastSearch, or a
    // searchId that is not a 32-bit decimal number). searchId "" when absent.
    static bool ParseProbe(std::string_view datagram, std::string& searchId);
    static std::string ReplyXml(const CAMERA_SETTINGS& camera, const std::string& searchId);

private:
    void Run();
    void Answer(int fd);
    bool JoinGroup(std::string& error);

    const std::vector<CAMERA_SETTINGS>& m_fleet;
    const std::atomic<bool>* m_present;
    CEventRecorder& m_recorder;
    int m_unicast = -1;
    int m_multicast = -1;
    int m_wake = -1;
    std::string m_unicastAddress;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::size_t m_rotation = 0;
    std::vector<uint8_t> m_buffer;
};
