/*
 * Runs one automatic search on its own thread. It opens a UDP socket and, every probe interval,
 * sends a probe carrying this process's id to the groups on each multicast interface and to each
 * unicast target, reading replies in between. Replies are kept by MAC: a device's first answer is
 * reported as kind 1, a changed document as kind 3, and a device silent for three probes as kind
 * 2. Only m_stop and m_finished are touched by other threads.
 */
#include "CSearchLoop.h"

#include "CLogger.h"
#include "CXmlReader.h"
#include "NetworkStatus.h"
#include "ThreadName.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t PROBES_BEFORE_GONE = 3;

// A device's document without the probe's id, so that answers to different
// probes compare equal.
std::string WithoutSearchId(const std::string& document)
{
    size_t begin = document.find("<searchId>");
    if (begin == std::string::npos) {
        return document;
    }
    size_t end = document.find("</searchId>", begin);
    if (end == std::string::npos) {
        return document;
    }
    // Only the first searchId element is cut out, e.g. a<searchId>7</searchId>b becomes ab.
    return document.substr(0, begin) + document.substr(end + std::strlen("</searchId>"));
}

} // namespace

CSearchLoop::CSearchLoop(SETTINGS settings) : m_settings(std::move(settings)) {}

uint32_t CSearchLoop::SearchId()
{
    // Drawn once per process, in 1..1000000000, so every probe and every loop of the process share
    // it.
    static const uint32_t SEARCH_ID = [] {
        std::random_device device;
        return static_cast<uint32_t>(device() % 1000000000u) + 1;
    }();
    return SEARCH_ID;
}

bool CSearchLoop::OpenSocket()
{
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        return false;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // A whole fleet answers each probe at once: room for a thousand replies.
    int receiveBuffer = 4 * 1024 * 1024;
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    unsigned char loop = 1;
    // Multicast loopback is on, so a socket on this host that joined the group also hears the
    // probe.
    setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
        // errno is saved around close so that Run logs the bind's error.
        const int error = errno;
        close(m_socket);
        errno = error;
        m_socket = -1;
        return false;
    }
    return true;
}

void CSearchLoop::Run()
{
    SetCurrentThreadName("vexlo-search");
    if (!OpenSocket()) {
        MORAVEL_LOG(2, "search socket failed %d", errno);
        m_finished = true;
        return;
    }
    auto nextProbe = std::chrono::steady_clock::now();
    while (!m_stop) {
        auto now = std::chrono::steady_clock::now();
        if (now >= nextProbe) {
            // Counted before ReportGone, so the count is the number of the probe about to be sent,
            // and replies read after it are stamped with that number.
            ++m_probeCount;
            ReportGone();
            SendProbes();
            nextProbe = now + std::chrono::milliseconds(m_settings.probeIntervalMs);
        }
        // Right after a probe this is the full interval, e.g. 2000 ms, then clamped to 100. A
        // probe already due gives 0 or less, so poll does not wait.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextProbe - now).count();
        pollfd entry{m_socket, POLLIN, 0};
        // Wake at least every 100 ms to see a stop request.
        if (poll(&entry, 1, static_cast<int>(std::clamp<long long>(wait, 0, 100))) > 0) {
            ReadReplies();
        }
    }
    close(m_socket);
    m_socket = -1;
    // m_finished is set last, so Finished() is true only once the socket is closed.
    m_known.clear();
    m_finished = true;
}

void CSearchLoop::SendProbes()
{
    std::string probe = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multicastSearch><searchId>" +
                        std::to_string(SearchId()) + "</searchId></multicastSearch>";
    auto send = [this, &probe](const sockaddr_in& to) {
        sendto(m_socket, probe.data(), probe.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    };
    const SEARCH_TARGETS& targets = m_settings.targets;
    if (targets.probeInterfaces) {
        for (const auto& item : ListIPv4Interfaces()) {
            // Interfaces that are down or cannot multicast get no group probe.
            if (!item.up || !item.multicast) {
                continue;
            }
            // One socket option per interface, so every segment hears the probe.
            ip_mreqn request{};
            request.imr_ifindex = static_cast<int>(item.index);
            request.imr_address.s_addr = item.address;
            if (setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof(request)) != 0) {
                continue;
            }
            for (const auto& group : targets.groups) {
                send(group);
            }
        }
    }
    for (const auto& target : targets.unicast) {
        send(target);
    }
}

void CSearchLoop::ReadReplies()
{
    std::vector<char> buffer(m_settings.maxDatagram + 1);
    // Bounded: at most this many datagrams per wake-up, then the loop goes on.
    for (int i = 0; i < 256 && !m_stop; ++i) {
        // With MSG_TRUNC the datagram's full length is returned even when it exceeds the buffer,
        // which is one byte larger than maxDatagram. Any length above maxDatagram, e.g. 40000
        // against 32768, is therefore an oversized datagram.
        ssize_t received = recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (received < 0) {
            // No datagram waiting (MSG_DONTWAIT) or an error ends this read.
            return;
        }
        if (static_cast<size_t>(received) > m_settings.maxDatagram) {
            continue; // too large: dropped
        }
        HandleReply(buffer.data(), static_cast<size_t>(received));
    }
}

void CSearchLoop::HandleReply(const char* data, size_t length)
{
    // A NUL inside the datagram ends the text, as it would for the callback.
    std::string document(data, strnlen(data, length));
    CXmlReader xml(document.data(), document.size());
    if (!xml.FindElement("multicastSearchResult")) {
        return;
    }
    xml.EnterElement();
    if (xml.FindElement("searchId")) {
        std::string id = xml.ElementText();
        // A reply without a searchId is accepted; one with another id is not.
        if (id != std::to_string(SearchId())) {
            return; // an answer to another station's probe
        }
    }
    xml.RewindElements();
    if (!xml.FindElement("mac")) {
        return;
    }
    std::string mac = xml.ElementText();
    if (mac.empty()) {
        return;
    }

    // The comparison ignores the searchId, so only a change in the rest of the document is
    // reported.
    std::string comparable = WithoutSearchId(document);
    auto found = m_known.find(mac);
    if (found == m_known.end()) {
        m_known[mac] = KNOWN_DEVICE{document, comparable, m_probeCount};
        Report(mac, 1, document);
        return;
    }
    found->second.lastAnswered = m_probeCount;
    if (found->second.comparable != comparable) {
        found->second.document = document;
        found->second.comparable = comparable;
        Report(mac, 3, document);
    }
}

void CSearchLoop::ReportGone()
{
    for (auto it = m_known.begin(); it != m_known.end();) {
        // Before probe k is sent: no answer to probes k-3, k-2 and k-1.
        if (it->second.lastAnswered + PROBES_BEFORE_GONE < m_probeCount) {
            // E.g. a device last answered at count 5. Before probe 9, 5 + 3 < 9, so it is reported
            // gone after missing probes 6, 7 and 8.
            std::string mac = it->first;
            // The document is moved out before the erase because the report still needs it: a gone
            // report carries the last document known.
            std::string document = std::move(it->second.document);
            it = m_known.erase(it);
            Report(mac, 2, document);
        } else {
            ++it;
        }
    }
}

void CSearchLoop::Report(const std::string& mac, int kind, const std::string& document)
{
    // A callback that stopped the search hears nothing more from this run.
    if (m_settings.callback && !m_stop) {
        m_settings.callback(mac.c_str(), kind, document.c_str(), m_settings.user);
    }
}
