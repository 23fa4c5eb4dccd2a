/*
 * Sets flags on lo through ioctl. Re-runs this test binary under unshare -n with a gtest filter
 * and a marker variable, and judges the inner run by its exit status and output.
 */
#include "PrivateNetwork.h"

#include "ChildProcess.h"

#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

bool LoopbackUpWithMulticast()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read, then written back with up and multicast added, so the other flags are
    // kept.
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_MULTICAST);
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return ok;
}

std::string RunInPrivateNetwork(const std::string& filter, const std::string& markerVariable)
{
    using namespace std::chrono_literals;
    ChildProcess probe;
    // A trial run of "unshare -n true" tells an unsupported setup, reported as a skip, apart from
    // a failing inner test.
    if (!probe.Start({"/usr/bin/unshare", "-n", "true"}) || probe.Wait(10s) != 0) {
        return "skip: no private network namespace here (unshare -n is not permitted)";
    }
    char self[4096] = {};
    // readlink does not add a terminator. The zeroed buffer and the size minus 1 keep the path
    // terminated.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return "cannot find this test program";
    }
    ChildProcess inside;
    // The second argument is the child's environment, which sets the marker to 1 for the inner
    // test to check.
    if (!inside.Start({"/usr/bin/unshare", "-n", self, "--gtest_filter=" + filter},
                      {markerVariable + "=1"})) {
        return "cannot start the test inside the namespace";
    }
    std::string output = inside.ReadAll(60s);
    // A pass needs exit status 0 and gtest's one-test PASSED line. A filter that selects no test
    // fails this check, and its output is returned as the reason.
    if (inside.Wait(10s) != 0 || output.find("[  PASSED  ] 1 test") == std::string::npos) {
        return output;
    }
    return {};
}
