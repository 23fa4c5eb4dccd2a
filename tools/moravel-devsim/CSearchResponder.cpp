/*
 * Answers camera search probes over UDP on a thread of its own. Start opens an eventfd for waking,
 * an optional unicast socket and, when asked, a socket bound to the search group and joined on
 * every up multicast interface. Run polls them until Stop sets m_stop and writes the eventfd. Each
 * probe that ParseProbe accepts gets one XML reply from ReplyXml for each camera whose m_present
 * flag is set. The fleet is held by reference and read while the workers change those flags.
 */
#include "CSearchResponder.h"

#include "CLogger.h"
#include "CSignalStack.h"
#include "ThreadName.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

// Replies sent before the responder lets the reader catch up for 1 ms: a
// fleet of 1000 must not overrun the tool's receive buffer in one burst.
constexpr std::size_t BURST = 32;

// Replaces the four characters that could end or break markup; every other byte, including
// non-ASCII UTF-8, passes unchanged.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string Element(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + Escaped(text) + "</" + name + ">";
}

// Returns the first position at or after at that is not XML whitespace, or text.size() when none
// is left.
std::size_t SkipSpace(std::string_view text, std::size_t at)
{
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
        ++at;
    }
    return at;
}

// shared: the group's socket, which every listener of the group may bind.
// A unicast address is this simulator's alone: with two sockets on it only
// the last one bound would get the probes.
int OpenUdp(const std::string& host, uint16_t port, bool shared, std::string& error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::generic_category().message(errno);
        return -1;
    }
    if (shared) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot bind the search responder to " + host + ":" + std::to_string(port) + ": " +
                std::generic_category().message(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// m_buffer holds one byte more than MAX_DATAGRAM; Answer gets the real length through MSG_TRUNC,
// so longer datagrams are seen and dropped.
CSearchResponder::CSearchResponder(const std::vector<CAMERA_SETTINGS>& fleet,
                                   const std::atomic<bool>* present, CEventRecorder& recorder)
    : m_fleet(fleet), m_present(present), m_recorder(recorder), m_buffer(MAX_DATAGRAM + 1)
{}

CSearchResponder::~CSearchResponder()
{
    Stop();
    // Sockets never opened are below zero and skipped; Stop runs first, so the thread no longer
    // polls them.
    for (int fd : {m_unicast, m_multicast, m_wake}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool CSearchResponder::Start(const std::string& unicastHost, uint16_t unicastPort, bool multicast,
                             std::string& error)
{
    // The eventfd is made before any socket, and the thread starts only after every socket is
    // ready. A failed Start therefore leaves no thread, and the destructor just closes what was
    // opened.
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        error = std::string("eventfd: ") + std::generic_category().message(errno);
        return false;
    }
    if (!unicastHost.empty()) {
        m_unicast = OpenUdp(unicastHost, unicastPort, false, error);
        if (m_unicast < 0) {
            return false;
        }
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        // With port 0 the system picks the port, and reading it back makes m_unicastAddress name
        // the port probes must go to.
        getsockname(m_unicast, reinterpret_cast<sockaddr*>(&bound), &size);
        m_unicastAddress = unicastHost + ":" + std::to_string(ntohs(bound.sin_port));
    }
    if (multicast && !JoinGroup(error)) {
        return false;
    }
    m_thread = std::thread([this] {
        CSignalStack signalStack;
        SetCurrentThreadName("devsim-search");
        Run();
    });
    return true;
}

bool CSearchResponder::JoinGroup(std::string& error)
{
    // Bound to the group itself, so only probes sent to the group arrive here.
    m_multicast = OpenUdp(GROUP, GROUP_PORT, true, error);
    if (m_multicast < 0) {
        return false;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = std::string("getifaddrs: ") + std::generic_category().message(errno);
        return false;
    }
    int joined = 0;
    // Joins on each IPv4 interface that is up and multicast-capable; an interface that refuses is
    // logged and skipped, and only zero joins is an error.
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) {
            continue;
        }
        ip_mreqn request{};
        inet_pton(AF_INET, GROUP, &request.imr_multiaddr);
        request.imr_address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        request.imr_ifindex = static_cast<int>(if_nametoindex(i->ifa_name));
        if (setsockopt(m_multicast, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0) {
            ++joined;
        } else {
            MORAVEL_LOG(2, "cannot join %s on %s: %d", GROUP, i->ifa_name, errno);
        }
    }
    freeifaddrs(list);
    if (joined == 0) {
        error = std::string("could not join the search group ") + GROUP + " on any interface";
        return false;
    }
    m_recorder.Event("", 0, "multicast", {{"group", GROUP}, {"interfaces", joined}});
    return true;
}

void CSearchResponder::Stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    // m_stop is set before the eventfd write, so the thread that wakes from poll sees it at the
    // loop test and exits.
    m_stop.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wake, &one, sizeof one);
    m_thread.join();
}

void CSearchResponder::Run()
{
    while (!m_stop.load()) {
        // poll ignores entries with a negative fd, so a responder with only the unicast or only
        // the multicast socket uses the same array. Entry 0 is never read; it only ends the wait.
        pollfd fds[3] = {{m_wake, POLLIN, 0}, {m_unicast, POLLIN, 0}, {m_multicast, POLLIN, 0}};
        // A signal interrupting poll just restarts the wait; any other error ends the thread.
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            MORAVEL_LOG(3, "poll failed %d", errno);
            return;
        }
        for (int i = 1; i < 3; ++i) {
            if (fds[i].revents & POLLIN) {
                Answer(fds[i].fd);
            }
        }
    }
}

void CSearchResponder::Answer(int fd)
{
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // MSG_TRUNC makes recvfrom return the datagram's full length even when the buffer cut it
    // short, which is what the size test compares.
    const ssize_t n = recvfrom(fd, m_buffer.data(), m_buffer.size(), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0 || static_cast<std::size_t>(n) > MAX_DATAGRAM) {
        return; // larger datagrams are dropped
    }
    std::string searchId;
    if (!ParseProbe({reinterpret_cast<const char*>(m_buffer.data()), static_cast<std::size_t>(n)},
                    searchId)) {
        return;
    }
    char source[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
    m_recorder.Event("", 0, "probe",
                     {{"from", std::string(source) + ":" + std::to_string(ntohs(from.sin_port))},
                      {"searchId", searchId}});
    // Start with another camera each time, so no camera is always last.
    const std::size_t count = m_fleet.size();
    // m_stop is checked for each camera, so Stop need not wait for a whole fleet's replies.
    for (std::size_t k = 0; k < count && !m_stop.load(); ++k) {
        const std::size_t index = (m_rotation + k) % count;
        if (!m_present[index].load()) {
            continue; // not on the line now
        }
        const CAMERA_SETTINGS& camera = m_fleet[index];
        const std::string reply = ReplyXml(camera, searchId);
        // When the send buffer is full, the reply is retried once after waiting up to 10 ms for
        // room; any other error, or a second full buffer, drops this camera's reply.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (sendto(fd, reply.data(), reply.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&from), sizeof from) >= 0 ||
                (errno != EAGAIN && errno != EWOULDBLOCK)) {
                break;
            }
            pollfd out = {fd, POLLOUT, 0};
            poll(&out, 1, 10);
        }
        // The pause comes after positions 32, 64 and so on of the rotated order, absent cameras
        // counted too. It is reached only when the camera at that position is present, since
        // absent ones continue above. Waiting on m_wake instead of sleeping lets Stop cut it
        // short.
        if ((k + 1) % BURST == 0) {
            pollfd wake = {m_wake, POLLIN, 0};
            poll(&wake, 1, 1);
        }
    }
    // Moves on by one for each accepted probe; a probe that fails ParseProbe returns earlier and
    // does not move it. With no cameras it stays 0.
    m_rotation = count ? (m_rotation + 1) % count : 0;
}

bool CSearchResponder::ParseProbe(std::string_view text, std::string& searchId)
{
    std::size_t at = 0;
    // A leading UTF-8 byte-order mark is skipped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        at = 3;
    }
    // Skip the declaration, processing instructions and comments before the root.
    for (;;) {
        at = SkipSpace(text, at);
        const std::string_view rest = text.substr(at);
        const char* close = rest.substr(0, 2) == "<?"     ? "?>"
                            : rest.substr(0, 4) == "<!--" ? "-->"
                                                          : nullptr;
        if (close == nullptr) {
            break;
        }
        // An unterminated declaration or comment rejects the probe.
        const std::size_t end = text.find(close, at + 2);
        if (end == std::string_view::npos) {
            return false;
        }
        at = end + std::strlen(close);
    }
    static constexpr std::string_view ROOT = "<multicastSearch";
    if (text.substr(at, ROOT.size()) != ROOT) {
        return false;
    }
    at += ROOT.size();
    if (at >= text.size() || (text[at] != '>' && text[at] != '/' && text[at] != ' ' &&
                              text[at] != '\t' && text[at] != '\r' && text[at] != '\n')) {
        return false; // a longer name, such as multicastSearchResult
    }
    searchId.clear();
    // searchId is looked for anywhere after the root name. A probe without it is accepted with an
    // empty searchId, and the replies then carry none.
    const std::size_t open = text.find("<searchId>", at);
    if (open == std::string_view::npos) {
        return true;
    }
    const std::size_t first = SkipSpace(text, open + 10);
    const std::size_t close = text.find("</searchId>", first);
    if (close == std::string_view::npos) {
        return false;
    }
    std::string_view digits = text.substr(first, close - first);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t' ||
                               digits.back() == '\r' || digits.back() == '\n')) {
        digits.remove_suffix(1);
    }
    uint64_t value = 0;
    // Whitespace around the digits is trimmed, and at most ten digits with a value up to
    // 4294967295 are allowed. " 42 " gives "42", while "4294967296" is refused. The digits are
    // echoed as written, so "007" keeps its leading zeros.
    if (digits.empty() || digits.size() > 10) {
        return false;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) {
        return false;
    }
    searchId = std::string(digits);
    return true;
}

// Builds one reply with every text value escaped. dataPort is the listen port as bound, httpPort
// is always 80, and the second address item appears only when ip2 is set.
std::string CSearchResponder::ReplyXml(const CAMERA_SETTINGS& c, const std::string& searchId)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multicastSearchResult>\n";
    if (!searchId.empty()) {
        xml += "  " + Element("searchId", searchId) + "\n";
    }
    xml += "  " + Element("mac", c.mac) + "\n";
    xml += "  <tcpIp>\n    <ipAddr>\n";
    xml += "      <item>" + Element("ip", c.ip) + Element("mask", c.mask) + "</item>\n";
    if (!c.ip2.empty()) {
        xml += "      <item>" + Element("ip", c.ip2) + Element("mask", c.mask2) + "</item>\n";
    }
    xml += "    </ipAddr>\n  </tcpIp>\n";
    xml += "  <port>" + Element("dataPort", std::to_string(c.listenPort)) +
           Element("httpPort", "80") + "</port>\n";
    xml += "  <productInfo>\n";
    xml += "    " + Element("productSeries", c.productSeries) + "\n";
    xml += "    " + Element("devName", c.devName) + "\n";
    xml += "    " + Element("productModel", c.productModel) + "\n";
    xml += "    " + Element("softwareVer", c.softwareVer) + "\n";
    xml += "    " + Element("build", std::to_string(c.build)) + "\n";
    xml += "  </productInfo>\n</multicastSearchResult>\n";
    return xml;
}
