#include "SearchTargets.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>

namespace {

bool IsMulticast(const sockaddr_in& address)
{
    return (ntohl(address.sin_addr.s_addr) >> 28) == 0xE;
}

bool ResolveTarget(const std::string& entry, sockaddr_in& out)
{
    size_t colon = entry.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= entry.size()) {
        return false;
    }
    std::string host = entry.substr(0, colon);
    std::string port = entry.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0 || !result) {
        return false;
    }
    std::memcpy(&out, result->ai_addr, sizeof(out));
    freeaddrinfo(result);
    return out.sin_port != 0;
}

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

} // namespace

SEARCH_TARGETS DefaultSearchTargets()
{
    SEARCH_TARGETS targets;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(SEARCH_PORT);
    inet_pton(AF_INET, SEARCH_GROUP_ADDRESS, &group.sin_addr);
    targets.groups.push_back(group);
    return targets;
}

SEARCH_TARGETS ParseSearchTargets(const char* list)
{
    if (!list) {
        return DefaultSearchTargets();
    }
    SEARCH_TARGETS targets;
    std::string text(list);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string entry =
            Trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        sockaddr_in address{};
        if (!entry.empty() && ResolveTarget(entry, address)) {
            (IsMulticast(address) ? targets.groups : targets.unicast).push_back(address);
        }
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    targets.probeInterfaces = !targets.groups.empty();
    return targets;
}
