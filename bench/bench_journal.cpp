// The journal's cost for a run of 1000 devices, SQLite and PostgreSQL (a
// throw-away server on loopback): the time the run's own thread spends handing
// the records over (what could slow a run), and the time until the journal
// holds them all (what a run's end waits for). Compare with the wall time of a
// run of as many cameras (bench_config_run, scripts/bench-journal.sh).
#include "CJournalLocation.h"
#include "CJournalWriter.h"
#include "CSpdLogger.h"
#include "PostgresServer.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DEVICES = 1000;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

JOURNAL_DEVICE Device(int index)
{
    JOURNAL_DEVICE device;
    char mac[32];
    std::snprintf(mac, sizeof(mac), "00:1A:2B:%02X:%02X:%02X", (index >> 16) & 0xFF,
                  (index >> 8) & 0xFF, index & 0xFF);
    device.mac = mac;
    device.ip = "127.1." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 1);
    device.dataPort = 6036;
    device.name = "Camera " + std::to_string(index);
    device.productType = "IPC2124";
    device.softwareVersion = "4.0.0(100)";
    device.generation = 4;
    device.code = index % 10 == 0 ? 6 : 0;
    device.result = device.code ? "Username or password wrong!" : "Success!";
    device.reason = device.code ? "login refused, device code 3" : "configured";
    device.startedAt = CJournalLocation::Now();
    device.durationMs = 850;
    return device;
}

std::string g_postgresWhy;
std::unique_ptr<PostgresServer> g_postgres;
int g_database = 0;

std::string Url(int store, const TempDir& dir)
{
    if (store == 0) {
        return "sqlite:" + (dir.Path() / "journal.sqlite").string();
    }
    if (!g_postgres) {
        g_postgres = std::make_unique<PostgresServer>();
        if (!g_postgres->Start(g_postgresWhy)) {
            return "";
        }
    }
    std::string uri;
    std::string error;
    if (!g_postgres->CreateDatabase("bench_" + std::to_string(++g_database), uri, error)) {
        g_postgresWhy = error;
        return "";
    }
    return uri;
}

void BM_JournalRun(benchmark::State& state)
{
    GetProcessLogger()->SetLevel(3);
    const int store = int(state.range(0));
    TempDir dir;
    const std::string url = Url(store, dir);
    if (url.empty()) {
        state.SkipWithError(("PostgreSQL server: " + g_postgresWhy).c_str());
        return;
    }
    std::vector<JOURNAL_DEVICE> devices;
    for (int i = 0; i < DEVICES; ++i) {
        devices.push_back(Device(i));
    }
    CJournalWriter writer(url);
    // The first run pays for the connection and the schema; not a run's cost.
    writer.BeginRun(JOURNAL_RUN{});
    writer.Flush(60000);

    double handMs = 0;
    double writtenMs = 0;
    for (auto _ : state) {
        JOURNAL_RUN run;
        run.station = "bench";
        run.startedAt = CJournalLocation::Now();
        run.deviceCount = DEVICES;
        const auto begin = Clock::now();
        writer.BeginRun(run);
        for (const auto& device : devices) {
            writer.AddDevice(device);
        }
        run.endedAt = CJournalLocation::Now();
        writer.EndRun(run);
        const auto handed = Clock::now();
        if (!writer.Flush(120000)) {
            state.SkipWithError("the journal did not finish within 120 s");
            return;
        }
        const auto written = Clock::now();
        handMs += Ms(handed - begin);
        writtenMs += Ms(written - begin);
        state.SetIterationTime(std::chrono::duration<double>(written - begin).count());
    }
    const double n = double(state.iterations());
    state.counters["devices"] = DEVICES;
    state.counters["handover_ms"] = handMs / n;
    state.counters["handover_us_per_device"] = 1000 * handMs / n / DEVICES;
    state.counters["written_ms"] = writtenMs / n;
    state.counters["fell_back"] = writer.FellBack();
    state.SetLabel(store == 0 ? "sqlite" : "postgresql");
}
BENCHMARK(BM_JournalRun)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_postgres.reset(); // the server stops before the program ends
    return 0;
}
