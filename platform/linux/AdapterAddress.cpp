#include "AdapterAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

bool GetAdapterHardwareAddress(const char* ipv4, unsigned char out[8])
{
    in_addr wanted{};
    if (!ipv4 || inet_pton(AF_INET, ipv4, &wanted) != 1) {
        return false;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    const char* adapter = nullptr;
    for (ifaddrs* entry = list; entry && !adapter; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr ==
                wanted.s_addr) {
            adapter = entry->ifa_name;
        }
    }
    bool found = false;
    for (ifaddrs* entry = list; entry && adapter && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET &&
            std::strcmp(entry->ifa_name, adapter) == 0) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            unsigned char hardware[8] = {};
            std::memcpy(hardware, link->sll_addr,
                        link->sll_halen < sizeof(hardware) ? link->sll_halen : sizeof(hardware));
            std::memcpy(out, hardware, sizeof(hardware));
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}
