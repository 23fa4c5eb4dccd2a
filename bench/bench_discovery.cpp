// Discovery figures: the parse cost of one search report, and the time from
// the start of automatic search until every camera of a simulated fleet is
// reported (needs moravel-devsim; skipped without it).
#include "CSearchLibrary.h"
#include "DeviceSearchInfo.h"
#include "SampleSearchReport.h"
#include "SearchResultParser.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so the simulator inherits this process's environment.
extern char** environ;

namespace {

const char* const REPORT = SAMPLE_SEARCH_REPORT;

// Frees each block as soon as it is posted, so the parse benchmark times parsing alone and does
// not build up memory.
class DiscardingSink : public CSearchNotifySink
{
public:
    void PostSearchNotify(uintptr_t wParam, void* lParam) override
    {
        FreeSearchNotify(wParam, lParam);
    }
};

// Parses the same sample report as kind 1 on every iteration. Items processed equals the iteration
// count, so the rate reads as reports per second.
void BM_ParseSearchReport(benchmark::State& state)
{
    DiscardingSink sink;
    for (auto _ : state) {
        ParseSearchResult("00:1a:2b:3c:4d:5e", 1, REPORT, sink);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseSearchReport);

#ifdef MORAVEL_DEVSIM_PATH
void BM_FleetFullyReported(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    const std::string search = "127.0.0.1:28311";
    int out[2];
    if (pipe(out) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    std::string count = std::to_string(cameras);
    const char* argv[] = {MORAVEL_DEVSIM_PATH, "--count",  count.c_str(),  "--first-ip",
                          "127.1.0.1",         "--search", search.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout is joined to the pipe, and the ready line is read from there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        state.SkipWithError("cannot start moravel-devsim");
        return;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read return 0 if the child exits, which ends the wait
    // loop.
    close(out[1]);
    // Wait (bounded) for "ready N".
    std::string text;
    // At most 600 polls of 100 ms, about 60 s, stopping once a full line has arrived.
    for (int i = 0; i < 600 && text.find('\n') == std::string::npos; ++i) {
        pollfd entry{out[0], POLLIN, 0};
        if (poll(&entry, 1, 100) > 0) {
            char buffer[256];
            ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    // rfind at position 0 is a prefix test, so "ready 1000" passes.
    if (text.rfind("ready", 0) != 0) {
        state.SkipWithError("moravel-devsim did not get ready");
    } else {
        const SEARCH_TARGETS targets = ParseSearchTargets(search.c_str());
        for (auto _ : state) {
            std::atomic<int> seen{0};
            CSearchLibrary library;
            auto start = std::chrono::steady_clock::now();
            library.Initial(
                [](const char*, int kind, const char*, void* user) {
                    // fetch_add(kind == 1) adds 1 only for kind-1 reports and 0 for any other
                    // kind.
                    static_cast<std::atomic<int>*>(user)->fetch_add(kind == 1);
                },
                &seen, 32);
            library.StartAuto(1, targets);
            // On timeout the loop still ends. A "reported" value below N then shows the fleet was
            // not fully found.
            while (seen < cameras &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            auto elapsed = std::chrono::steady_clock::now() - start;
            library.Quit();
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
            // Written on every iteration, so the value shown is from the last one.
            state.counters["reported"] = seen.load();
        }
    }
    // SIGTERM stops the simulator, and waitpid reaps it so no zombie is left.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
}
// One fleet of 1000 cameras, three timed runs, with manual time taken from the measured discovery
// span.
BENCHMARK(BM_FleetFullyReported)
    ->Arg(1000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
