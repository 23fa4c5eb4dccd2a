#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <vector>

// Where the search library sends its probes. Programs read the list once at
// start-up (MORAVEL_SEARCH_TARGETS, or the command line's --target options)
// and hand it down; nothing below them reads the environment.
struct SEARCH_TARGETS
{
    std::vector<sockaddr_in> unicast;
    std::vector<sockaddr_in> groups; // multicast entries of the list
    bool probeInterfaces = true;     // multicast on every interface
};

constexpr const char* SEARCH_GROUP_ADDRESS = "239.255.83.11";
constexpr uint16_t SEARCH_PORT = 18311;

// The group on every interface: what a program without a list searches.
SEARCH_TARGETS DefaultSearchTargets();

// Targets from a "host:port,host:port" list; null gives the default. A list
// without a multicast group probes only its own entries. Bad entries are
// skipped.
SEARCH_TARGETS ParseSearchTargets(const char* list);
