/*
 * Lists the IPv4 interfaces with their index, address, netmask, state flags and hardware address.
 * Both questions below are answered from a fresh listing on each call: whether any non-loopback
 * interface is up, and whether an interface of the target's kind, loopback or not, is up.
 * Addresses and masks stay in network byte order.
 */
#include "NetworkStatus.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

void FindHardwareAddress(const ifaddrs* list, IPV4_INTERFACE& item)
{
    for (const ifaddrs* link = list; link; link = link->ifa_next) {
        // The hardware address sits on a separate AF_PACKET entry of the getifaddrs list, matched
        // by interface name.
        if (link->ifa_addr && link->ifa_addr->sa_family == AF_PACKET && link->ifa_name &&
            item.name == link->ifa_name) {
            const auto* packet = reinterpret_cast<const sockaddr_ll*>(link->ifa_addr);
            // At most sizeof(hardware) bytes are copied; a shorter address leaves the remaining
            // bytes untouched.
            std::memcpy(item.hardware, packet->sll_addr,
                        std::min<std::size_t>(packet->sll_halen, sizeof(item.hardware)));
            item.hasHardware = true;
            return;
        }
    }
}

} // namespace

std::vector<IPV4_INTERFACE> ListIPv4Interfaces()
{
    std::vector<IPV4_INTERFACE> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return found;
    }
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        IPV4_INTERFACE item;
        item.name = entry->ifa_name ? entry->ifa_name : "";
        // An interface with several IPv4 addresses gives one item for each address.
        item.index = if_nametoindex(item.name.c_str());
        item.address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if (entry->ifa_netmask) {
            item.netmask = reinterpret_cast<sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        }
        unsigned int flags = entry->ifa_flags;
        // Up needs both IFF_UP and IFF_RUNNING.
        item.up = (flags & IFF_UP) && (flags & IFF_RUNNING);
        item.loopback = flags & IFF_LOOPBACK;
        item.multicast = flags & IFF_MULTICAST;
        FindHardwareAddress(list, item);
        found.push_back(item);
    }
    freeifaddrs(list);
    return found;
}

bool IsNetworkAlive()
{
    for (const auto& item : ListIPv4Interfaces()) {
        if (item.up && !item.loopback) {
            return true;
        }
    }
    return false;
}

bool CanReach(uint32_t address)
{
    // No route is checked: a 127.x.x.x target needs any up loopback interface, and any other
    // address needs any up non-loopback interface.
    bool loopbackTarget = (ntohl(address) >> 24) == 127;
    for (const auto& item : ListIPv4Interfaces()) {
        if (item.up && item.loopback == loopbackTarget) {
            return true;
        }
    }
    return false;
}
