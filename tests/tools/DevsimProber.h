#pragma once

#include <string>
#include <vector>

// A UDP socket on loopback that sends search probes to a simulator and
// collects the replies.
class DevsimProber
{
public:
    DevsimProber();
    ~DevsimProber();
    DevsimProber(const DevsimProber&) = delete;
    DevsimProber& operator=(const DevsimProber&) = delete;

    void Send(const std::string& target, const std::string& datagram);
    // Replies until `expected` came, then whatever else comes within a
    // short quiet period (so a duplicate would be seen); bounded by 5 s.
    std::vector<std::string> Collect(std::size_t expected);

    // A probe document with this search id.
    static std::string Probe(const std::string& id);
    // The text of the first element of this name, "(none)" when absent.
    static std::string Text(const std::string& xml, const std::string& element);

private:
    int m_fd = -1;
};
