#include "AdapterAddress.h"

#include "NetworkStatus.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <vector>

namespace {

// Every session asks once, and a run opens hundreds at a time: one listing
// (a netlink dump) serves all the questions of the same second.
constexpr auto LISTING_LIFETIME = std::chrono::seconds(1);

} // namespace

bool GetAdapterHardwareAddress(const char* ipv4, unsigned char out[8])
{
    in_addr wanted{};
    if (!ipv4 || inet_pton(AF_INET, ipv4, &wanted) != 1) {
        return false;
    }
    static std::mutex lock;
    static std::vector<IPV4_INTERFACE> adapters;
    static std::chrono::steady_clock::time_point listedAt;

    std::lock_guard<std::mutex> guard(lock);
    const auto now = std::chrono::steady_clock::now();
    // An empty listing is a failed one (out of descriptors, say): the next
    // question lists again rather than living with it for a second.
    if (adapters.empty() || now - listedAt >= LISTING_LIFETIME) {
        adapters = ListIPv4Interfaces();
        listedAt = now;
    }
    for (const IPV4_INTERFACE& adapter : adapters) {
        if (adapter.address == wanted.s_addr && adapter.hasHardware) {
            std::memcpy(out, adapter.hardware, sizeof(adapter.hardware));
            return true;
        }
    }
    return false;
}
