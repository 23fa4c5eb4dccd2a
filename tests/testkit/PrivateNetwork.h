#pragma once

#include <string>

// Multicast tests run in a private network namespace so that nothing reaches
// the machine's own network. The outer test re-runs this test program inside
// `unshare -n` with the inner test selected; the inner test brings loopback
// up with multicast on.

// Sets lo up with multicast on; false when not permitted.
bool LoopbackUpWithMulticast();

// Runs this program inside a new network namespace with the given gtest
// filter and marker variable set. Returns "" when the inner test passed, the
// reason when it failed, or "skip: ..." when no namespace can be made here.
std::string RunInPrivateNetwork(const std::string& filter, const std::string& markerVariable);
