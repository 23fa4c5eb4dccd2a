// CXmlReader against pugixml on the same documents: a search report of about
// 1 KB and a 10 MB document of many small elements. Prints MB/s of both, the
// ratio, and the memory each keeps per element beyond the copy of the text.
#include "CXmlReader.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

// The search report includes nested repeated items and an entity reference, so both readers do
// more than plain text copying.
std::string SearchReport()
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<multicastSearchResult>
  <searchId>4711</searchId>
  <mac>00:1a:2b:3c:4d:5e</mac>
  <tcpIp>
    <ipAddr>
      <item><ip>192.168.1.64</ip><mask>255.255.255.0</mask></item>
      <item><ip>169.254.10.20</ip><mask>255.255.0.0</mask></item>
    </ipAddr>
    <gateway>192.168.1.1</gateway>
    <dns><item>192.168.1.1</item><item>8.8.8.8</item></dns>
  </tcpIp>
  <port><dataPort>6036</dataPort><httpPort>80</httpPort><rtspPort>554</rtspPort></port>
  <productInfo>
    <productSeries>KRV-IPC</productSeries>
    <devName>Front door &amp; gate</devName>
    <productModel>IPC2124</productModel>
    <softwareVer>4.0.1beta</softwareVer>
    <build>210</build>
    <hardwareVer>1.2</hardwareVer>
    <kernelVer>4.9.37</kernelVer>
    <serialNumber>KRV2124A0012345678</serialNumber>
  </productInfo>
  <status><uptime>86400</uptime><activated>true</activated></status>
</multicastSearchResult>
)";
}

std::string ManySmallElements(size_t size)
{
    std::string text = "<?xml version=\"1.0\"?>\n<devices>\n";
    for (size_t i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += "  <device id=\"" + n + "\"><ip>10.0." + std::to_string(i % 250) + "." +
                std::to_string(i % 200) + "</ip><name>cam " + n +
                "</name><port>6036</port><on/></device>\n";
    }
    return text + "</devices>\n";
}

// Both statics are built on the first call, even when only the report is asked for. The 10 MiB
// text is therefore built once, outside any timed loop.
const std::string& Document(int which)
{
    static const std::string REPORT = SearchReport();
    static const std::string LARGE = ManySmallElements(10 << 20);
    return which == 0 ? REPORT : LARGE;
}

const char* const DOCUMENT_NAMES[] = {"report_1KB", "many_10MB"};

// Every element's text, depth first.
size_t WalkReader(CXmlReader& reader)
{
    size_t bytes = 0;
    reader.Rewind();
    for (;;) {
        if (reader.FindElement()) {
            bytes += reader.ElementText().size() + 1;
            reader.EnterElement();
            continue;
        }
        if (!reader.LeaveElement()) {
            return bytes;
        }
    }
}

size_t WalkPugi(const pugi::xml_document& doc)
{
    size_t bytes = 0;
    // This is an iterative pre-order walk. It goes down to the first child if there is one;
    // otherwise it climbs until a node has a next sibling. Climbing past the document gives a null
    // node, which ends the walk.
    pugi::xml_node node = doc.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            bytes += std::string(node.child_value()).size() + 1;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
        }
        if (node) {
            node = node.next_sibling();
        }
    }
    return bytes;
}

// A fresh reader is built on every iteration. Without walking, the time covers construction plus
// WellFormed; with walking, it covers construction plus visiting every element's text.
void ParseReader(benchmark::State& state, int which, bool walk)
{
    const std::string& text = Document(which);
    for (auto _ : state) {
        CXmlReader reader(text.data(), text.size());
        benchmark::DoNotOptimize(walk ? WalkReader(reader) : size_t{reader.WellFormed()});
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ParsePugi(benchmark::State& state, int which, bool walk)
{
    const std::string& text = Document(which);
    for (auto _ : state) {
        pugi::xml_document doc;
        const bool ok = doc.load_buffer(text.data(), text.size());
        benchmark::DoNotOptimize(walk ? WalkPugi(doc) : size_t{ok});
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Collects MB/s per benchmark name besides the usual console output.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    // The bytes_per_second counter comes from SetBytesProcessed. Dividing by 1e6 gives decimal
    // MB/s, keyed by the full benchmark name.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) {
                m_rates[run.benchmark_name()] = rate->second.value / 1e6;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A rate of 0 stands for a benchmark that did not run, and main then leaves its row out.
    double Rate(const std::string& name) const
    {
        const auto found = m_rates.find(name);
        return found == m_rates.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_rates;
};

// Bytes held on the heap (usable sizes), counted through the global
// allocation functions and pugixml's own.
std::atomic<size_t> g_heapInUse{0};

// Usable sizes are added here and subtracted in CountedFree, so the two sides match. A zero-byte
// request gets one byte, so new of size 0 still returns a distinct block.
[[gnu::noinline]] void* CountedMalloc(size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (block) {
        g_heapInUse += malloc_usable_size(block);
    }
    return block;
}

[[gnu::noinline]] void CountedFree(void* block)
{
    if (block) {
        g_heapInUse -= malloc_usable_size(block);
        std::free(block);
    }
}

size_t HeapInUse()
{
    return g_heapInUse.load();
}

// This uses the same traversal as WalkReader, but only counts the elements found.
size_t CountElements(CXmlReader& reader)
{
    size_t count = 0;
    reader.Rewind();
    for (;;) {
        if (reader.FindElement()) {
            ++count;
            reader.EnterElement();
        } else if (!reader.LeaveElement()) {
            return count;
        }
    }
}

void PrintMemory(int which)
{
    const std::string& text = Document(which);
    size_t elements = 0;
    size_t readerBytes = 0;
    size_t pugiBytes = 0;
    {
        // Only the constructor's allocations are measured. Elements are counted after the reading,
        // so the traversal's own allocations are not included.
        const size_t before = HeapInUse();
        CXmlReader reader(text.data(), text.size());
        readerBytes = HeapInUse() - before;
        elements = CountElements(reader);
    }
    {
        // Each block scope frees its parser before the next measurement, so the two figures do not
        // overlap.
        const size_t before = HeapInUse();
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size());
        pugiBytes = HeapInUse() - before;
    }
    // Both keep a copy of the text; what is left is their index.
    const double copy = static_cast<double>(text.size() + 1);
    // For example, 1,000,000 bytes held for a 600,000-byte text with 100,000 elements gives
    // (1,000,000 - 600,001) / 100,000, about 4.00 B.
    const auto perElement = [&](size_t bytes) {
        return (static_cast<double>(bytes) - copy) / static_cast<double>(elements);
    };
    std::printf("%-11s %8zu elements  memory beyond the text per element: CXmlReader %.2f B, "
                "pugixml %.2f B\n",
                DOCUMENT_NAMES[which], elements, perElement(readerBytes), perElement(pugiBytes));
}

} // namespace

// Every global new goes through the counter. A null block becomes bad_alloc, as the standard
// operator new requires.
void* operator new(size_t size)
{
    if (void* block = CountedMalloc(size)) {
        return block;
    }
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

// Plain and sized deletes, single and array, all go to CountedFree, so each counted block is
// subtracted once.
void operator delete(void* block) noexcept
{
    CountedFree(block);
}

void operator delete[](void* block) noexcept
{
    CountedFree(block);
}

void operator delete(void* block, size_t) noexcept
{
    CountedFree(block);
}

void operator delete[](void* block, size_t) noexcept
{
    CountedFree(block);
}

int main(int argc, char** argv)
{
    // This must come before any pugixml document exists, so that its allocations are counted too.
    pugi::set_memory_management_functions(CountedMalloc, CountedFree);
    // Eight benchmarks are registered, for two documents × {Parse, ParseWalk} × two readers, with
    // names like "Parse/CXmlReader/report_1KB".
    for (int which = 0; which < 2; ++which) {
        const std::string doc = DOCUMENT_NAMES[which];
        for (bool walk : {false, true}) {
            const std::string what = walk ? "ParseWalk/" : "Parse/";
            benchmark::RegisterBenchmark((what + "CXmlReader/" + doc).c_str(), ParseReader, which,
                                         walk);
            benchmark::RegisterBenchmark((what + "pugixml/" + doc).c_str(), ParsePugi, which, walk);
        }
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-21s %12s %12s %8s\n", "", "CXmlReader", "pugixml", "ratio");
    for (const char* what : {"Parse", "ParseWalk"}) {
        for (const char* doc : DOCUMENT_NAMES) {
            const std::string suffix = std::string("/") + doc;
            const double reader = reporter.Rate(what + std::string("/CXmlReader") + suffix);
            const double pugi = reporter.Rate(what + std::string("/pugixml") + suffix);
            if (reader > 0 && pugi > 0) {
                std::printf("%-21s %7.1f MB/s %7.1f MB/s %8.2f\n", (what + suffix).c_str(), reader,
                            pugi, reader / pugi);
            }
        }
    }
    std::printf("\n");
    // Memory is measured after all benchmarks, so the counting does not mix with timed work.
    for (int which = 0; which < 2; ++which) {
        PrintMemory(which);
    }
    benchmark::Shutdown();
    return 0;
}
