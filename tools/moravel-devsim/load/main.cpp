// devsim-load: pushes one v4 configuration to N simulated cameras at once and
// prints wall time, per-camera times and peak memory.
#include "CLoadClient.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Parses the flags into LOAD_OPTIONS, runs CLoadClient and prints a summary. Exit status is 2 for
// a usage error or a thrown exception, 1 when any camera failed, and 0 when all succeeded.
int Run(int argc, char** argv)
{
    CLI::App app{"devsim-load: log in to N moravel-devsim cameras and push a payload to each"};
    LOAD_OPTIONS options;
    std::string firstIp = "127.0.0.10";
    app.add_option("--count", options.count, "cameras, at consecutive addresses")
        ->check(CLI::Range(std::size_t{1}, std::size_t{60000}));
    app.add_option("--first-ip", firstIp, "address of the first camera");
    app.add_option("--port", options.port, "TCP port of every camera");
    app.add_option("--size", options.payloadBytes, "payload bytes per camera (default 5 MiB)")
        ->check(CLI::Range(std::size_t{68}, std::size_t{60} << 20));
    app.add_option("--user", options.user);
    app.add_option("--password", options.password);
    app.add_option("--timeout", options.timeoutSeconds, "give up after SECONDS")
        ->check(CLI::Range(1, 86400));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help is a success; every usage error is status 2, as in the other programs.
        return app.exit(error) == 0 ? 0 : 2;
    }
    in_addr address{};
    if (inet_pton(AF_INET, firstIp.c_str(), &address) != 1) {
        std::fprintf(stderr, "devsim-load: bad --first-ip %s\n", firstIp.c_str());
        return 2;
    }
    // inet_pton leaves the address in network byte order; ntohl stores it in options.firstIp in
    // host order.
    options.firstIp = ntohl(address.s_addr);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // Raises the soft descriptor limit to the hard limit, since a run may open up to 60000
        // connections. A failing setrlimit is ignored and the run goes on with the old limit.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    CLoadClient client(options);
    LOAD_RESULT result = client.Run();

    auto& times = result.secondsPerCamera;
    // Sorted ascending, so at() reads quantiles by index and back() is the maximum.
    std::sort(times.begin(), times.end());
    // Nearest-rank by truncation, clamped to the last entry: with 10 times, q=0.5 gives index 5,
    // q=0.9 gives 9 and q=0.99 (9.9) also gives 9. An empty list gives 0.
    auto at = [&times](double q) {
        return times.empty() ? 0.0
                             : times[std::min(times.size() - 1, std::size_t(q * times.size()))];
    };
    const double mib = static_cast<double>(options.payloadBytes) / (1024.0 * 1024.0);
    std::printf("cameras %zu, succeeded %zu, failed %zu\n", options.count, result.succeeded,
                result.failed);
    for (const auto& [reason, n] : result.failures) {
        std::printf("  %zu failed: %s\n", n, reason.c_str());
    }
    std::printf("payload %zu bytes per camera, %.1f MiB in total\n", options.payloadBytes,
                mib * static_cast<double>(result.succeeded));
    std::printf("wall time %.2f s, throughput %.1f MiB/s\n", result.wallSeconds,
                result.wallSeconds > 0
                    ? mib * static_cast<double>(result.succeeded) / result.wallSeconds
                    : 0.0);
    std::printf("per camera: min %.2f s, median %.2f s, p90 %.2f s, p99 %.2f s, max %.2f s\n",
                at(0), at(0.5), at(0.9), at(0.99), times.empty() ? 0.0 : times.back());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
    std::printf("client peak RSS %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return result.failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "devsim-load: %s\n", error.what());
        return 2;
    }
}
