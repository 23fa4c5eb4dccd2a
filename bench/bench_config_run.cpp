// One configuration run, as the dialog and moravel-cli drive it, against 1,
// 16, 64 and 256 simulated v4 cameras on loopback, each receiving a 1 MB
// payload: wall time from Start to the result that ends the run, time per
// camera, parallel efficiency (wall time of one camera / wall time of N), the
// phases of the run, and the process's peak memory. Needs moravel-devsim.
#include "CConfigRun.h"
#include "CDeviceRows.h"
#include "CMemoryDeviceTable.h"
#include "CProfile.h"
#include "CProfileWriter.h"
#include "CQueuedConfigResults.h"
#include "CQueuedSearchSink.h"
#include "CSpdLogger.h"
#include "SearchResultParser.h"
#include "VexloSearch.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#ifdef MORAVEL_DEVSIM_PATH

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t IMAGE_BYTES = 1000 * 1000;
// 127.4.0.0/16 belongs to this benchmark; ports are the kernel's choice.
constexpr const char* FIRST_IP = "127.4.0.1";
// Cameras take any free port and report it; the search port is fixed, since
// without a recording the simulator tells it nobody.
constexpr const char* SEARCH = "127.4.255.1:28411";

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double PeakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

// moravel-devsim with N default v4 cameras, stopped by its pid.
class Fleet
{
public:
    ~Fleet()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }

    // false when it did not get ready.
    bool Start(int cameras)
    {
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        const std::string count = std::to_string(cameras);
        const char* argv[] = {
            MORAVEL_DEVSIM_PATH, "--count", count.c_str(), "--first-ip", FIRST_IP, "--port", "0",
            "--search",          SEARCH,    nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int spawned =
            posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_out = out[0];
        if (spawned != 0) {
            m_pid = -1;
            return false;
        }
        std::string text;
        for (int i = 0; i < 600 && text.find('\n') == std::string::npos; ++i) {
            pollfd entry{m_out, POLLIN, 0};
            if (poll(&entry, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(m_out, buffer, sizeof(buffer));
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return text.rfind("ready", 0) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// Search reports applied to the table in order, with a wake-up.

void OnSearchReport(const char* mac, int kind, const char* xml, void* user)
{
    ParseSearchResult(mac, kind, xml, *static_cast<CQueuedSearchSink*>(user));
}

// A profile whose v4 payload is about 1 MB: one image of IMAGE_BYTES.
bool LoadProfile(CProfile& profile, int32_t& productType)
{
    std::mt19937 random(4711);
    std::string image(IMAGE_BYTES, '\0');
    for (char& c : image) {
        c = static_cast<char>(random());
    }
    CProfileWriter writer;
    writer.SetCustomer("BENCH", "[IPCamera-Config-File]\r\nLang=en\r\nNtp=pool.example\r\n");
    writer.AddImage("title_icon.png", image);
    writer.AddProductType("IPC", "[IPCamera-Config-File]\r\nModel=IPC\r\n");
    std::vector<unsigned char> file;
    std::string error;
    if (!writer.Build(file, error) ||
        profile.LoadProfileBytes(file.data(), file.size()) != CProfile::LOAD_OK) {
        return false;
    }
    productType = profile.FindProductType("IPC");
    return productType >= 0 && profile.ParseProfileConfig(productType);
}

double g_oneCameraMs = 0; // mean wall time of the 1-camera run

void BM_ConfigRun(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    // Progress lines per camera would time the logger, not the run.
    GetProcessLogger()->SetLevel(3);
    CProfile profile;
    int32_t productType = -1;
    if (!LoadProfile(profile, productType)) {
        state.SkipWithError("profile");
        return;
    }
    std::unique_ptr<unsigned char[]> sample;
    int32_t payloadBytes = 0;
    // One payload build alone, the part of Start that grows with N.
    const auto buildBegin = Clock::now();
    profile.GetSendData(true, sample, payloadBytes);
    const double buildMs = Ms(Clock::now() - buildBegin);
    sample.reset();

    Fleet fleet;
    if (!fleet.Start(cameras)) {
        state.SkipWithError("moravel-devsim did not get ready");
        return;
    }
    CMemoryDeviceTable table;
    {
        CQueuedSearchSink reports;
        VEXLO_SEARCH_Initial(&OnSearchReport, &reports, 32);
        VEXLO_SEARCH_StartAuto(1, ParseSearchTargets(SEARCH));
        const bool all = reports.DrainUntil(
            table, cameras, std::chrono::steady_clock::now() + std::chrono::seconds(30));
        VEXLO_SEARCH_Quit();
        if (!all) {
            state.SkipWithError("not every camera was found");
            return;
        }
    }
    for (int row = 0; row < table.RowCount(); ++row) {
        table.SetTicked(row, true);
    }

    double totalMs = 0;
    double startMs = 0;
    double firstMs = 0;
    int failures = 0;
    for (auto _ : state) {
        CQueuedConfigResults results;
        CConfigRun run(results);
        const auto begin = Clock::now();
        run.Start(table, profile, "admin", "402817");
        const auto afterStart = Clock::now();
        Clock::time_point first{};
        bool over = false;
        const auto deadline = begin + std::chrono::seconds(120);
        while (!over && Clock::now() < deadline) {
            for (const auto& result : results.Wait(deadline)) {
                if (first == Clock::time_point{}) {
                    first = Clock::now();
                }
                failures += result.code != CConfigRun::RESULT_SUCCESS;
                over = run.OnConfigResult(table, result) || over;
            }
        }
        const auto end = Clock::now();
        run.WaitForThreads();
        if (!over) {
            state.SkipWithError("the run did not end");
            return;
        }
        const double wall = Ms(end - begin);
        state.SetIterationTime(wall / 1000.0);
        totalMs += wall;
        startMs += Ms(afterStart - begin);
        firstMs += Ms(first - begin);
    }
    const double n = static_cast<double>(state.iterations());
    const double wall = totalMs / n;
    if (cameras == 1) {
        g_oneCameraMs = wall;
    }
    state.counters["cameras"] = cameras;
    state.counters["payload_MB"] = payloadBytes / 1e6;
    state.counters["wall_ms"] = wall;
    state.counters["per_camera_ms"] = wall / cameras;
    state.counters["start_ms"] = startMs / n;
    state.counters["build_ms"] = buildMs;
    state.counters["first_result_ms"] = firstMs / n;
    state.counters["efficiency"] = g_oneCameraMs > 0 ? g_oneCameraMs / wall : 0;
    state.counters["failures"] = failures;
    state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_ConfigRun)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

#endif

BENCHMARK_MAIN();
