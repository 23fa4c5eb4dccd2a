// moravel-devsim: a fleet of simulated cameras on loopback or LAN addresses.
#include "CEventRecorder.h"
#include "CFleetConfig.h"
#include "CFleetServer.h"

#include "CLogger.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>

namespace {

// Settings that flags give to every camera of a --count fleet, by fleet key.
const char* const NUMBER_SETTINGS[] = {"generation",  "encryptType",    "loginEncrypt",
                                       "loginNonce",  "dataEncryption", "build",
                                       "importReply", "apiStatus"};
// Flags named here keep their text as given, while NUMBER_SETTINGS flags are parsed as integers in
// BuildFlagFleet. Every key in both lists becomes a --key option.
const char* const TEXT_SETTINGS[] = {"productSeries", "devName", "productModel", "softwareVer",
                                     "encryptParam",  "user",    "password",     "fault"};

// 1000 cameras need 1000 listeners and as many connections.
void RaiseFileLimit()
{
    rlimit limit{};
    // Raises only when the soft limit is below the hard one; a failing setrlimit is ignored.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Converts the given flags to JSON values once, then builds count cameras from
// CFleetConfig::Defaults(i) at consecutive addresses on one port and applies every value. On a bad
// address, a bad number or a setting ApplySetting rejects, it returns false with error set. In the
// last case fleet holds the cameras built so far.
bool BuildFlagFleet(std::size_t count, const std::string& firstIp, uint16_t port, std::size_t v3,
                    const std::map<std::string, std::pair<CLI::Option*, std::string>>& flags,
                    std::vector<CAMERA_SETTINGS>& fleet, std::string& error)
{
    uint32_t first = 0;
    if (!CFleetConfig::ParseIpv4(firstIp, first)) {
        error = "bad --first-ip " + firstIp;
        return false;
    }
    std::map<std::string, nlohmann::json> values;
    for (const auto& [key, flag] : flags) {
        // A flag not given on the command line is skipped, so the camera keeps its Defaults value.
        if (flag.first->count() == 0) {
            continue;
        }
        bool numeric = false;
        for (const char* name : NUMBER_SETTINGS) {
            numeric = numeric || key == name;
        }
        if (!numeric) {
            values[key] = flag.second;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" gives 16, "010" gives 8.
        // An empty string, trailing characters ("12abc") and out-of-range values (ERANGE) are
        // refused.
        const long long n = std::strtoll(flag.second.c_str(), &end, 0);
        if (flag.second.empty() || *end != '\0' || errno != 0) {
            error = "--" + key + " needs a number, not \"" + flag.second + "\"";
            return false;
        }
        values[key] = n;
    }
    fleet.clear();
    for (std::size_t i = 0; i < count; ++i) {
        CAMERA_SETTINGS camera = CFleetConfig::Defaults(i);
        camera.listenIp = CFleetConfig::FormatIpv4(first + static_cast<uint32_t>(i));
        camera.listenPort = port;
        // Values are applied in the map's key order, after the defaults; the first rejected
        // setting stops the build.
        for (const auto& [key, value] : values) {
            if (!CFleetConfig::ApplySetting(camera, key, value, error)) {
                return false;
            }
        }
        // Applied after the flags, so for the first v3 cameras "3.4.2" wins over --softwareVer. A
        // v3 at or above count makes every camera v3.
        if (i < v3) {
            camera.softwareVer = "3.4.2";
        }
        fleet.push_back(std::move(camera));
    }
    return true;
}

// Builds the fleet from a file or from flags, validates it, blocks the stop signals, opens the
// recorder and starts the server. It then prints "ready N" and waits for SIGINT/SIGTERM or the
// duration before stopping. Configuration errors exit 2 and start-up failures exit 1.
int Run(int argc, char** argv)
{
    CLI::App app{"moravel-devsim: simulated cameras for Moravel (device search and the "
                 "private TCP protocol)"};
    std::string fleetFile;
    std::size_t count = 0;
    std::string firstIp = "127.0.0.10";
    uint16_t port = 6036;
    std::size_t v3 = 0;
    std::string recordDir;
    std::string search;
    bool multicast = false;
    double duration = 0;
    unsigned threads = 0;
    int64_t arriveEvery = -1;
    int64_t stay = 0;

    auto* fleetOption = app.add_option("--fleet", fleetFile, "fleet file (JSON)");
    auto* countOption = app.add_option("--count", count, "number of cameras")
                            ->check(CLI::Range(std::size_t{1}, std::size_t{60000}));
    // The per-camera flags below all need --count, so none of them can be combined with a fleet
    // file.
    fleetOption->excludes(countOption);
    app.add_option("--first-ip", firstIp, "address of the first camera (default 127.0.0.10)")
        ->needs(countOption);
    app.add_option("--port", port, "TCP port of every camera (0: any free port)")
        ->needs(countOption);
    app.add_option("--v3", v3, "the first K cameras are v3 (software version 3.4.2)")
        ->needs(countOption);
    std::map<std::string, std::pair<CLI::Option*, std::string>> flags;
    // CLI11 keeps the address of flag.second. That is sound because references into a std::map
    // stay valid as more keys are inserted.
    for (const auto* list : {&NUMBER_SETTINGS, &TEXT_SETTINGS}) {
        for (const char* key : *list) {
            auto& flag = flags[key];
            flag.first = app.add_option(std::string("--") + key, flag.second,
                                        std::string("camera setting ") + key + " for every camera")
                             ->needs(countOption);
        }
    }
    // Replaces the generic description given to --fault in the loop above.
    flags["fault"].first->description(
        "camera setting fault for every camera: refuse, close-on-connect, short-hello, no-reply, "
        "no-api-reply (answers the login, never the \"ImportFacConf\" request), wrong-password, "
        "login-code:N, status:N, drop-after-login, slow:MS, fragment:N, keepalive-noise, "
        "notify-first, bad-magic, drip:MS (every reply one byte at a time, MS apart), chatty:MS "
        "(a notification every MS instead of the import or \"ImportFacConf\" answer), "
        "fail-first:N (closes its first N connections right after the hello)");
    // The defaults -1 here and 0 for stay lie outside the accepted ranges, so they can only reach
    // PaceArrivals when the flag was absent.
    app.add_option("--arrive-every", arriveEvery,
                   "camera k (from 0) arrives k * MS after the start: before, it neither answers "
                   "probes nor takes connections")
        ->check(CLI::Range(int64_t{0}, CFleetConfig::MAX_WINDOW_MS));
    app.add_option("--stay", stay, "every camera leaves MS after its arrival")
        ->check(CLI::Range(int64_t{1}, CFleetConfig::MAX_WINDOW_MS));
    app.add_option("--record", recordDir, "write events.jsonl and <mac>.payload files here");
    app.add_option("--search", search, "answer search probes sent to HOST:PORT");
    app.add_flag("--multicast", multicast, "also answer probes to the search group");
    // nan and inf are no duration: the check is written so that they fail it.
    app.add_option("--duration", duration, "stop after SECONDS (at most 86400)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // strtod turns "nan" into NaN, for which both comparisons are false, and "inf"
                // exceeds 86400, so both are refused.
                const double seconds = std::strtod(text.c_str(), nullptr);
                return seconds >= 0 && seconds <= 86400 ? std::string()
                                                        : "expects seconds from 0 to 86400";
            },
            "SECONDS"));
    app.add_option("--threads", threads, "event-loop threads (default: cores, at most 4)")
        ->check(CLI::Range(0u, 64u));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    std::string error;
    std::vector<CAMERA_SETTINGS> fleet;
    bool built = false;
    // A fleet file takes precedence; with neither --fleet nor --count, only the error text is set
    // and built stays false.
    if (!fleetFile.empty()) {
        built = CFleetConfig::LoadFile(fleetFile, fleet, error);
    } else if (count > 0) {
        built = BuildFlagFleet(count, firstIp, port, v3, flags, fleet, error);
    } else {
        error = "give --fleet FILE or --count N";
    }
    SERVER_OPTIONS options;
    options.multicast = multicast;
    options.threads = threads;
    // The search address is parsed only after a good fleet, so the first error found is the one
    // reported.
    if (built && !search.empty() &&
        !CFleetConfig::ParseHostPort(search, options.searchHost, options.searchPort)) {
        error = "bad --search address " + search;
        built = false;
    }
    if (built) {
        // Pacing runs only on a fleet that was built; the short-circuit below likewise calls
        // Finish only when built is true.
        CFleetConfig::PaceArrivals(fleet, arriveEvery, stay);
    }
    if (!built || !CFleetConfig::Finish(fleet, error)) {
        std::fprintf(stderr, "moravel-devsim: %s\n", error.c_str());
        return 2;
    }

    RaiseFileLimit();
    // Signals are taken by sigtimedwait below; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask must be set before server.Start creates threads. With SIGINT and SIGTERM blocked
    // everywhere, neither terminates the process; they stay pending until the wait below takes
    // them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a peer that has closed then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    CEventRecorder recorder;
    // Events are recorded only with --record; a failure to open the directory is a start-up
    // failure (status 1), not a usage error.
    if (!recordDir.empty() && !recorder.Open(recordDir, error)) {
        std::fprintf(stderr, "moravel-devsim: %s\n", error.c_str());
        return 1;
    }
    const std::size_t cameras = fleet.size();
    CFleetServer server(std::move(fleet), recorder);
    if (!server.Start(options, error)) {
        std::fprintf(stderr, "moravel-devsim: %s\n", error.c_str());
        return 1;
    }
    MORAVEL_LOG(1, "serving %zu cameras", cameras);
    // Flushed at once because stdout is fully buffered when it is a pipe, and a reader waiting for
    // "ready" would otherwise stall.
    std::printf("ready %zu\n", cameras);
    std::fflush(stdout);

    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // The deadline is now plus duration, split into whole seconds and nanoseconds with a carry.
    // Example: now.tv_nsec 0.5e9 and duration 2.7 give +2 s and 1.2e9 ns, carried to +3 s and
    // 0.2e9 ns.
    deadline.tv_sec += static_cast<time_t>(duration);
    deadline.tv_nsec += static_cast<long>((duration - std::floor(duration)) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        // A duration of 0 serves until a stop signal; a failing sigwait just waits again.
        if (duration <= 0) {
            int signal = 0;
            if (sigwait(&stopSignals, &signal) == 0) {
                break;
            }
            continue;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Time left with a borrow from the seconds; negative seconds mean the deadline has passed.
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) {
            break;
        }
        // sigtimedwait returns the signal number when one arrives and -1 with EAGAIN on timeout,
        // and either ends the wait. Any other failure such as EINTR loops and recomputes the time
        // left.
        if (sigtimedwait(&stopSignals, nullptr, &left) >= 0 || errno == EAGAIN) {
            break;
        }
    }
    // Stop runs only after the wait loop ends, whether by signal or by deadline.
    server.Stop();
    MORAVEL_LOG(1, "stopped");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A failed allocation or a library throwing must still end with a message and a status.
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "moravel-devsim: %s\n", error.what());
        return 1;
    }
}
