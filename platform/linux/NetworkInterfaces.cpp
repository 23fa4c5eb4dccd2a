/*
 * Collects this host's IPv4 addresses as dotted text from two sources: first the addresses the
 * host name resolves to, then the up, non-loopback interfaces. Loopback addresses and duplicates
 * are dropped. The call fails only when both sources fail, and then it reports the host-name error
 * first.
 */
#include "NetworkInterfaces.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// A camera is never reached from a loopback address (Debian maps the host
// name to 127.0.1.1).
bool IsLoopback(const in_addr& address)
{
    return (ntohl(address.s_addr) >> 24) == 127;
}

void AddOnce(std::vector<std::string>& addresses, const in_addr& address)
{
    if (IsLoopback(address)) {
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof(text))) {
        return;
    }
    // Comparing the text means an address found by both sources is kept once, at its first
    // position.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
        addresses.emplace_back(text);
    }
}

// getaddrinfo, not gethostbyname: connections are made from many threads.
bool AddHostNameAddresses(std::vector<std::string>& addresses, int& errorCode)
{
    char name[100] = {};
    // The size is one byte short of the buffer, so the name stays terminated even when gethostname
    // cuts it.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        errorCode = errno;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int error = getaddrinfo(name, nullptr, &hints, &found);
    if (error != 0) {
        // EAI_SYSTEM means the real reason is in errno; other codes are getaddrinfo's own, so
        // errorCode can hold either kind.
        errorCode = error == EAI_SYSTEM ? errno : error;
        return false;
    }
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            AddOnce(addresses, reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
        }
    }
    freeaddrinfo(found);
    return true;
}

bool AddInterfaceAddresses(std::vector<std::string>& addresses, int& errorCode)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        errorCode = errno;
        return false;
    }
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        AddOnce(addresses, reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
    }
    freeifaddrs(list);
    return true;
}

} // namespace

bool GetLocalIPv4Addresses(std::vector<std::string>& addresses, int& errorCode)
{
    addresses.clear();
    errorCode = 0;
    int hostError = 0;
    int interfaceError = 0;
    bool byName = AddHostNameAddresses(addresses, hostError);
    bool byInterface = AddInterfaceAddresses(addresses, interfaceError);
    // A source that succeeds but finds nothing still counts, so true can come with an empty list.
    if (!byName && !byInterface) {
        errorCode = hostError != 0 ? hostError : interfaceError;
        return false;
    }
    return true;
}
