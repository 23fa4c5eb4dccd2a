#include "CSearchLibrary.h"

#include "CXmlReader.h"
#include "NetworkStatus.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint64_t kProbesBeforeGone = 3;

bool IsMulticast(const sockaddr_in& address)
{
    return (ntohl(address.sin_addr.s_addr) >> 28) == 0xE;
}

bool ResolveTarget(const std::string& entry, sockaddr_in& out)
{
    size_t colon = entry.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= entry.size()) {
        return false;
    }
    std::string host = entry.substr(0, colon);
    std::string port = entry.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0 || !result) {
        return false;
    }
    std::memcpy(&out, result->ai_addr, sizeof(out));
    freeaddrinfo(result);
    return out.sin_port != 0;
}

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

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
    return document.substr(0, begin) + document.substr(end + std::strlen("</searchId>"));
}

} // namespace

CSearchLibrary::CSearchLibrary(uint32_t probeIntervalMs) : m_probeIntervalMs(probeIntervalMs) {}

CSearchLibrary::~CSearchLibrary()
{
    Quit();
}

uint32_t CSearchLibrary::SearchId()
{
    static const uint32_t id = [] {
        std::random_device device;
        return static_cast<uint32_t>(device() % 1000000000u) + 1;
    }();
    return id;
}

CSearchLibrary::SEARCH_TARGETS CSearchLibrary::ParseTargets(const char* list)
{
    SEARCH_TARGETS targets;
    if (!list) {
        return targets;
    }
    std::string text(list);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string entry =
            Trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        sockaddr_in address{};
        if (!entry.empty() && ResolveTarget(entry, address)) {
            (IsMulticast(address) ? targets.groups : targets.unicast).push_back(address);
        }
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    // A set list probes only its own entries, unless it names a group.
    targets.probeInterfaces = !targets.groups.empty();
    return targets;
}

int CSearchLibrary::Initial(VEXLO_SEARCH_CALLBACK callback, void* user, int maxKiB)
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_callback = callback;
    m_user = user;
    m_maxDatagram = static_cast<size_t>(maxKiB > 0 ? maxKiB : 32) * 1024;
    return 0;
}

int CSearchLibrary::StartAuto(int start)
{
    if (!start) {
        StopThread();
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_controlLock);
    if (m_thread.joinable()) {
        return 0;
    }
    const char* list = std::getenv("MORAVEL_SEARCH_TARGETS");
    m_targets = list ? ParseTargets(list) : SEARCH_TARGETS{};
    if (!list) {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(kSearchPort);
        inet_pton(AF_INET, kGroupAddress, &group.sin_addr);
        m_targets.groups.push_back(group);
    }
    // The thread reads its own copy, so no lock is held around a callback.
    m_activeCallback = m_callback;
    m_activeUser = m_user;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return 0;
}

void CSearchLibrary::StopThread()
{
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_running = false;
    if (!m_thread.joinable()) {
        return;
    }
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach(); // asked from inside a callback: the loop ends on its own
        return;
    }
    m_thread.join();
}

void CSearchLibrary::Quit()
{
    StopThread();
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_callback = nullptr;
    m_user = nullptr;
}

bool CSearchLibrary::OpenSocket()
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
    setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
        close(m_socket);
        m_socket = -1;
        return false;
    }
    return true;
}

void CSearchLibrary::Run()
{
    pthread_setname_np(pthread_self(), "vexlo-search");
    if (!OpenSocket()) {
        return;
    }
    m_probeCount = 0;
    m_known.clear();
    auto nextProbe = std::chrono::steady_clock::now();
    while (m_running) {
        auto now = std::chrono::steady_clock::now();
        if (now >= nextProbe) {
            ++m_probeCount;
            ReportGone();
            SendProbes();
            nextProbe = now + std::chrono::milliseconds(m_probeIntervalMs);
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextProbe - now).count();
        pollfd entry{m_socket, POLLIN, 0};
        // Wake at least every 100 ms to see a stop request.
        if (poll(&entry, 1, static_cast<int>(std::clamp<long long>(wait, 0, 100))) > 0) {
            ReadReplies();
        }
    }
    close(m_socket);
    m_socket = -1;
    m_known.clear();
}

void CSearchLibrary::SendProbes()
{
    std::string probe = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multicastSearch><searchId>" +
                        std::to_string(SearchId()) + "</searchId></multicastSearch>";
    auto send = [this, &probe](const sockaddr_in& to) {
        sendto(m_socket, probe.data(), probe.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    };
    if (m_targets.probeInterfaces) {
        for (const auto& item : ListIPv4Interfaces()) {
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
            for (const auto& group : m_targets.groups) {
                send(group);
            }
        }
    }
    for (const auto& target : m_targets.unicast) {
        send(target);
    }
}

void CSearchLibrary::ReadReplies()
{
    std::vector<char> buffer(m_maxDatagram + 1);
    // Bounded: at most this many datagrams per wake-up, then the loop goes on.
    for (int i = 0; i < 256 && m_running; ++i) {
        ssize_t received = recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (received < 0) {
            return;
        }
        if (static_cast<size_t>(received) > m_maxDatagram) {
            continue; // too large: dropped
        }
        HandleReply(buffer.data(), static_cast<size_t>(received));
    }
}

void CSearchLibrary::HandleReply(const char* data, size_t length)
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

void CSearchLibrary::ReportGone()
{
    for (auto it = m_known.begin(); it != m_known.end();) {
        // Before probe k is sent: no answer to probes k-3, k-2 and k-1.
        if (it->second.lastAnswered + kProbesBeforeGone < m_probeCount) {
            std::string mac = it->first;
            std::string document = std::move(it->second.document);
            it = m_known.erase(it);
            Report(mac, 2, document);
        } else {
            ++it;
        }
    }
}

void CSearchLibrary::Report(const std::string& mac, int kind, const std::string& document)
{
    if (m_activeCallback) {
        m_activeCallback(mac.c_str(), kind, document.c_str(), m_activeUser);
    }
}
