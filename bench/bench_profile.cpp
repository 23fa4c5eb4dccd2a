// Profile figures on a 20 MB profile (five 4 MB images): load and index,
// ParseProfileConfig, v4 payloads for a 64-device run, and as the reference
// the raw cost of reading the same file and deciphering all of its sections.
#include "CProfile.h"
#include "CProfileWriter.h"
#include "CSpdLogger.h"
#include "ProfileCipher.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each of the five sample images has this size, and the reference benchmark sizes its reusable
// output buffer from it.
constexpr std::size_t IMAGE_BYTES = 4 * 1024 * 1024;
constexpr int DEVICES = 64;

// Builds a config text with a header line and count lines of the form prefixN=value-N, each ending
// in CRLF. For example, prefix "IPC-A" with count 2 gives "IPC-A0=value-0" and "IPC-A1=value-1".
std::string ConfigLines(const char* prefix, int count)
{
    std::string text = "[IPCamera-Config-File]\r\n";
    for (int i = 0; i < count; ++i) {
        text += std::string(prefix) + std::to_string(i) + "=value-" + std::to_string(i) + "\r\n";
    }
    return text;
}

// The profile file, written once into a private temporary folder.
class SampleProfile
{
public:
    // mkdtemp replaces the XXXXXX in the pattern's own buffer, so after the call pattern holds the
    // new folder's name. Any failure here throws out of the first Sample() call, and that call can
    // be retried later.
    SampleProfile()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "moravel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_dir = pattern;
        m_path = (m_dir / "bench.fac").string();

        // The fixed seed makes the five images, and so the whole file, byte-for-byte the same on
        // every run.
        std::mt19937 random(4711);
        CProfileWriter writer;
        writer.SetCustomer("BENCH", ConfigLines("Customer", 60));
        for (const char* name :
             {"icon.png", "title_icon.png", "TabletLogo.png", "start.jpg", "wallpaper.jpg"}) {
            std::string image(IMAGE_BYTES, '\0');
            for (char& c : image) {
                c = static_cast<char>(random());
            }
            writer.AddImage(name, image);
        }
        for (const char* type : {"IPC-C", "IPC-A", "IPC-B"}) {
            writer.AddProductType(type, ConfigLines(type, 60));
        }
        std::string error;
        if (!writer.WriteFile(m_path, error)) {
            throw std::runtime_error(error);
        }
        // The size is taken from the written file, not from the inputs, so bytes-processed figures
        // count everything the writer adds.
        m_bytes = std::filesystem::file_size(m_path);
    }

    // remove_all takes an error_code, so a failed cleanup at program exit is ignored rather than
    // thrown.
    ~SampleProfile()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    const std::string& Path() const { return m_path; }
    int64_t Bytes() const { return static_cast<int64_t>(m_bytes); }

private:
    std::filesystem::path m_dir;
    std::string m_path;
    std::uintmax_t m_bytes = 0;
};

// The profile is written on the first call. Every benchmark calls this before its timing loop, so
// writing the file is never part of a measured time.
const SampleProfile& Sample()
{
    static SampleProfile sample;
    return sample;
}

void QuietLogger()
{
    GetProcessLogger()->SetLevel(4); // payload progress lines would dominate the figures
}

// The same CProfile is reloaded on every iteration. Bytes processed is the file size per
// iteration, so the report shows a throughput.
void BM_LoadProfile(benchmark::State& state)
{
    const SampleProfile& sample = Sample();
    CProfile profile;
    for (auto _ : state) {
        int result = profile.LoadProfileFile(sample.Path());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * sample.Bytes());
}
BENCHMARK(BM_LoadProfile)->Unit(benchmark::kMillisecond);

// Reference: read the whole file and decipher every section, nothing else.
void BM_ReadAndDecipherReference(benchmark::State& state)
{
    const SampleProfile& sample = Sample();
    // One load outside the loop supplies each section's offset and size. The timed loop then only
    // reads the file and deciphers.
    CProfile index;
    index.LoadProfileFile(sample.Path());
    std::vector<PROFILE_SECTION_INFO> sections = {index.CustomerSection()};
    for (const auto& entry : index.ImageEntries()) {
        sections.push_back(entry.section);
    }
    for (const auto& [ordinal, section] : index.ProductTypes()) {
        sections.push_back(section);
    }
    // One output buffer serves every section, so each section's deciphered result must fit in an
    // image size plus 64 bytes.
    std::vector<unsigned char> plain(IMAGE_BYTES + 64);
    for (auto _ : state) {
        std::ifstream in(sample.Path(), std::ios::binary);
        std::vector<unsigned char> file(static_cast<std::size_t>(sample.Bytes()));
        in.read(reinterpret_cast<char*>(file.data()), sample.Bytes());
        // Everything after the magic is descrambled first. Each section is then deciphered from
        // those descrambled bytes at its recorded offset.
        ProfileDescramble(file.data() + PROFILE_MAGIC_SIZE, file.size() - PROFILE_MAGIC_SIZE);
        for (const auto& section : sections) {
            int32_t length = 0;
            DesDecrypt(PROFILE_IV_TEXT, PROFILE_KEY_TEXT, file.data() + section.offset,
                       static_cast<int32_t>(section.size), plain.data(), length);
            benchmark::DoNotOptimize(length);
        }
    }
    state.SetBytesProcessed(state.iterations() * sample.Bytes());
}
BENCHMARK(BM_ReadAndDecipherReference)->Unit(benchmark::kMillisecond);

void BM_ParseProfileConfig(benchmark::State& state)
{
    CProfile profile;
    profile.LoadProfileFile(Sample().Path());
    int32_t type = profile.DefaultProductType();
    for (auto _ : state) {
        bool parsed = profile.ParseProfileConfig(type);
        benchmark::DoNotOptimize(parsed);
    }
    // This is the item count left by the last parse of the default product type.
    state.counters["items"] = static_cast<double>(profile.ItemList().size());
}
BENCHMARK(BM_ParseProfileConfig)->Unit(benchmark::kMicrosecond);

// One payload per device, as a run builds them: images deciphered every time.
void BM_BuildPayloads(benchmark::State& state)
{
    QuietLogger();
    // A first argument of 4 selects v4. Any other value, here 3, builds the other kind of payload.
    bool isV4 = state.range(0) == 4;
    int devices = static_cast<int>(state.range(1));
    CProfile profile;
    profile.LoadProfileFile(Sample().Path());
    profile.ParseProfileConfig(profile.DefaultProductType());
    // This is summed over every device of every iteration, so the reported throughput covers all
    // payloads built.
    int64_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < devices; ++i) {
            std::unique_ptr<unsigned char[]> payload;
            int32_t length = 0;
            profile.GetSendData(isV4, payload, length);
            bytes += length;
            benchmark::DoNotOptimize(payload.get());
        }
    }
    state.SetBytesProcessed(bytes);
}
// One payload each for v4 and v3, iterated as often as the library chooses. The second
// registration builds a full 64-device run, repeated exactly 3 times.
BENCHMARK(BM_BuildPayloads)
    ->ArgNames({"v", "devices"})
    ->Args({4, 1})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPayloads)
    ->ArgNames({"v", "devices"})
    ->Args({4, DEVICES})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
