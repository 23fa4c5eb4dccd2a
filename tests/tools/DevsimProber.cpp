#include "DevsimProber.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

DevsimProber::DevsimProber()
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick the port; binding before any send fixes the address replies go
    // to.
    bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
}

DevsimProber::~DevsimProber()
{
    close(m_fd);
}

void DevsimProber::Send(const std::string& target, const std::string& datagram)
{
    const auto colon = target.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(target.substr(colon + 1))));
    inet_pton(AF_INET, target.substr(0, colon).c_str(), &to.sin_addr);
    sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::vector<std::string> DevsimProber::Collect(std::size_t expected)
{
    std::vector<std::string> replies;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Until expected replies have come, each poll waits up to 1 s and the 5 s deadline ends
        // the wait. After that, 300 ms of silence ends it: with 2 expected both arriving at 0.1 s,
        // collection ends about 0.4 s in.
        const int wait = replies.size() >= expected ? 300 : 1000;
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0) {
            if (replies.size() >= expected) {
                break;
            }
            continue;
        }
        char buffer[65536];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            replies.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }
    return replies;
}

std::string DevsimProber::Probe(const std::string& id)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multicastSearch><searchId>" + id +
           "</searchId></multicastSearch>";
}

std::string DevsimProber::Text(const std::string& xml, const std::string& element)
{
    const std::string open = "<" + element + ">";
    const auto begin = xml.find(open);
    if (begin == std::string::npos) {
        return "(none)";
    }
    const auto end = xml.find("</" + element + ">", begin);
    // With no closing tag, end is npos and substr returns everything after the opening tag.
    return xml.substr(begin + open.size(), end - begin - open.size());
}
