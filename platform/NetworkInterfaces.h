#pragma once

#include <string>
#include <vector>

// The IPv4 addresses of this host in dotted text, in the order a connection
// attempt should try them: the addresses the host name resolves to, then
// those of the interfaces that are up, each listed once. Returns false (with
// errorCode set) when neither source gives an answer; the list is then empty.
bool GetLocalIPv4Addresses(std::vector<std::string>& addresses, int& errorCode);
