/*
 * Acts as a UDP search responder on loopback. The constructor binds a kernel-chosen port and
 * starts a thread. For each datagram, the thread counts a probe, takes the text between the
 * searchId tags, and sends each string the answer callback returns back to the sender. The
 * callback is swapped under m_lock. The destructor sets m_stop and joins, which takes at most one
 * 20 ms poll plus any reply in progress.
 */
#include "FakeSearchDevice.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FakeSearchDevice::FakeSearchDevice()
{
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick. getsockname reads the chosen port back for Target().
    bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

FakeSearchDevice::~FakeSearchDevice()
{
    m_stop = true;
    m_thread.join();
    close(m_socket);
}

void FakeSearchDevice::SetAnswer(ANSWER answer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_answer = std::move(answer);
}

void FakeSearchDevice::Run()
{
    std::vector<char> buffer(65536);
    while (!m_stop) {
        pollfd entry{m_socket, POLLIN, 0};
        // The short timeout is what lets the loop notice m_stop; a timeout or error just polls
        // again.
        if (poll(&entry, 1, 20) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        ssize_t n = recvfrom(m_socket, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) {
            continue;
        }
        ++m_probes;
        std::string probe(buffer.data(), static_cast<size_t>(n));
        size_t begin = probe.find("<searchId>");
        size_t end = probe.find("</searchId>");
        // 10 is the length of "<searchId>", so "<searchId>4711</searchId>" yields "4711". If
        // either tag is missing, the id is empty, and the callback is still asked.
        std::string id = begin == std::string::npos || end == std::string::npos
                             ? std::string()
                             : probe.substr(begin + 10, end - begin - 10);
        std::vector<std::string> replies;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_answer) {
                // The callback runs under the lock, so a SetAnswer call waits for a reply that is
                // being computed.
                replies = m_answer(id);
            }
        }
        for (const auto& reply : replies) {
            sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   length);
        }
    }
}
