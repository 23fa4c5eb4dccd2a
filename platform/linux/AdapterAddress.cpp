#include "AdapterAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <mutex>
#include <netinet/in.h>
#include <vector>

namespace {

struct ADAPTER_ADDRESS
{
    in_addr_t ipv4 = 0;
    unsigned char hardware[8] = {};
};

// Every session asks once, and a run opens hundreds at a time: one listing
// (a netlink dump) serves all the questions of the same second.
constexpr auto LISTING_LIFETIME = std::chrono::seconds(1);

bool ListAdapters(std::vector<ADAPTER_ADDRESS>& adapters)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        ADAPTER_ADDRESS adapter;
        adapter.ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        for (ifaddrs* link = list; link; link = link->ifa_next) {
            if (link->ifa_addr && link->ifa_addr->sa_family == AF_PACKET &&
                std::strcmp(link->ifa_name, entry->ifa_name) == 0) {
                const auto* packet = reinterpret_cast<const sockaddr_ll*>(link->ifa_addr);
                std::memcpy(adapter.hardware, packet->sll_addr,
                            std::min<std::size_t>(packet->sll_halen, sizeof(adapter.hardware)));
                adapters.push_back(adapter);
                break;
            }
        }
    }
    freeifaddrs(list);
    return true;
}

} // namespace

bool GetAdapterHardwareAddress(const char* ipv4, unsigned char out[8])
{
    in_addr wanted{};
    if (!ipv4 || inet_pton(AF_INET, ipv4, &wanted) != 1) {
        return false;
    }
    static std::mutex lock;
    static std::vector<ADAPTER_ADDRESS> adapters;
    static std::chrono::steady_clock::time_point listedAt;
    static bool listed = false;

    std::lock_guard<std::mutex> guard(lock);
    const auto now = std::chrono::steady_clock::now();
    if (!listed || now - listedAt >= LISTING_LIFETIME) {
        adapters.clear();
        listed = ListAdapters(adapters);
        listedAt = now;
        if (!listed) {
            return false;
        }
    }
    for (const ADAPTER_ADDRESS& adapter : adapters) {
        if (adapter.ipv4 == wanted.s_addr) {
            std::memcpy(out, adapter.hardware, sizeof(adapter.hardware));
            return true;
        }
    }
    return false;
}
