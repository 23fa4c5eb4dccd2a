/*
 * Runs a network search into an in-memory device table and prints that table. DiscoverDevices
 * starts the search library with a queued sink as its callback context, drains results into the
 * table until a deadline or until the caller's test is met, stops the library and drains once
 * more. DeviceRowJson and PrintDeviceTable then render the rows as JSON or as aligned text.
 */
#include "CliDevices.h"

#include "CDeviceRows.h"
#include "CQueuedSearchSink.h"
#include "CliTable.h"
#include "SearchResultParser.h"
#include "StringTable.h"
#include "VexloSearch.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>

namespace {

// Adapts the library's C callback to the sink. user is the CQueuedSearchSink passed to
// VEXLO_SEARCH_Initial, so the sink must outlive the search.
void SearchCallback(const char* mac, int kind, const char* xml, void* user)
{
    ParseSearchResult(mac, kind, xml, *static_cast<CQueuedSearchSink*>(user));
}

} // namespace

SEARCH_TARGETS SearchTargets(const CLI_SEARCH_OPTIONS& options)
{
    if (!options.targets.empty()) {
        std::string list;
        for (const auto& target : options.targets) {
            // Joins the --target values with commas, the same form the environment list takes, so
            // one parser handles both; "a:1" and "b:2" become "a:1,b:2".
            list += (list.empty() ? "" : ",") + target;
        }
        return ParseSearchTargets(list.c_str());
    }
    if (options.environmentTargets) {
        return ParseSearchTargets(options.environmentTargets->c_str());
    }
    return DefaultSearchTargets();
}

void DiscoverDevices(const CLI_SEARCH_OPTIONS& options, CMemoryDeviceTable& table,
                     const SEARCH_ENOUGH& enough)
{
    CQueuedSearchSink sink;
    VEXLO_SEARCH_Initial(&SearchCallback, &sink, 32);
    VEXLO_SEARCH_StartAuto(1, SearchTargets(options));
    // The wait is truncated to whole milliseconds: 2.5 seconds gives 2500 ms.
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(options.waitSeconds * 1000));
    if (enough) {
        sink.DrainUntil(table, enough, end);
    } else {
        sink.DrainUntil(table, end);
    }
    VEXLO_SEARCH_Quit();
    // Picks up results queued after the deadline but before Quit stopped the library.
    sink.Drain(table);
}

nlohmann::json DeviceRowJson(const CMemoryDeviceTable& table, int row)
{
    const DEVICE_SEARCH_INFO* info = table.Record(row);
    // The record's text fields are fixed-size arrays that may fill the whole array with no NUL, so
    // strnlen never reads past them.
    auto field = [](const char* text, size_t size) {
        return std::string(text, strnlen(text, size));
    };
    nlohmann::json item;
    item["ip"] = table.Text(row, CDeviceRows::COLUMN_IP);
    item["ip2"] = info ? field(info->ip2, sizeof(info->ip2)) : "";
    item["mac"] = table.Text(row, CDeviceRows::COLUMN_MAC);
    item["dataPort"] = info ? info->dataPort : 0;
    item["name"] = table.Text(row, CDeviceRows::COLUMN_NAME);
    item["productType"] = table.Text(row, CDeviceRows::COLUMN_PRODUCT);
    item["softwareVersion"] = table.Text(row, CDeviceRows::COLUMN_VERSION);
    item["generation"] = info ? CDeviceRows::Generation(*info) : 4;
    return item;
}

void PrintDeviceTable(const CMemoryDeviceTable& table, bool tickedOnly, bool withResult)
{
    std::vector<int> columns{CDeviceRows::COLUMN_IP, CDeviceRows::COLUMN_MAC,
                             CDeviceRows::COLUMN_NAME, CDeviceRows::COLUMN_PRODUCT,
                             CDeviceRows::COLUMN_VERSION};
    // Resource string ids for the headers, matched to columns by position. withResult pushes onto
    // both vectors, so they stay the same length.
    std::vector<int> headers{1017, 1003, 1006, 1008, 1009};
    if (withResult) {
        columns.push_back(CDeviceRows::COLUMN_RESULT);
        headers.push_back(1010);
    }
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> header;
    header.reserve(headers.size());
    for (int id : headers) {
        header.push_back(LoadResString(id));
    }
    lines.push_back(header);
    for (int row = 0; row < table.RowCount(); ++row) {
        if (tickedOnly && !table.IsTicked(row)) {
            continue;
        }
        std::vector<std::string> line;
        line.reserve(columns.size());
        for (int column : columns) {
            line.push_back(table.Text(row, column));
        }
        lines.push_back(line);
    }
    PrintAligned(lines);
}
