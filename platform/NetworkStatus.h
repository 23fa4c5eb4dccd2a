#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the search needs to know about the host's IPv4 interfaces.
struct IPV4_INTERFACE
{
    std::string name;
    unsigned int index = 0;
    uint32_t address = 0; // network byte order
    uint32_t netmask = 0; // network byte order
    bool up = false;      // up and running
    bool loopback = false;
    bool multicast = false;
    // The adapter's link-layer address; bytes it does not have are 0.
    unsigned char hardware[8] = {};
    bool hasHardware = false;
};

std::vector<IPV4_INTERFACE> ListIPv4Interfaces();

// "Network alive": an up, running, non-loopback IPv4 interface exists.
bool IsNetworkAlive();

// True when an up interface can reach address (network byte order): a
// loopback address needs an up loopback interface, any other address an up
// non-loopback interface (on its subnet or through a route).
bool CanReach(uint32_t address);
