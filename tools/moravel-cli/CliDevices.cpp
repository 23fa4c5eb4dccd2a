#include "CliDevices.h"

#include "CDeviceRows.h"
#include "CQueuedSearchSink.h"
#include "CliArguments.h"
#include "SearchResultParser.h"
#include "StringTable.h"
#include "VexloSearch.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>

namespace {

void SearchCallback(const char* mac, int kind, const char* xml, void* user)
{
    ParseSearchResult(mac, kind, xml, *static_cast<CQueuedSearchSink*>(user));
}

// Display width of a UTF-8 text: East Asian wide characters take two cells.
size_t DisplayWidth(const std::string& text)
{
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

std::string Pad(const std::string& text, size_t width)
{
    size_t shown = DisplayWidth(text);
    return text + std::string(width > shown ? width - shown : 0, ' ');
}

} // namespace

void AddSearchOptions(CLI::App& command, CLI_SEARCH_OPTIONS& options)
{
    command.add_option("--wait", options.waitSeconds, "seconds to search (default 3)")
        ->check(CLI::Range(0.0, 3600.0));
    command.add_option("--target", options.targets, "extra unicast probe destination HOST:PORT")
        ->check(CLI::Validator(
            [](std::string& value) {
                return IsValidTarget(value) ? std::string() : "not a valid HOST:PORT: " + value;
            },
            "HOST:PORT"));
    command.add_flag("--json", options.json, "print JSON instead of a table");
    // Read once, as the options are set up; nothing below reads it again.
    if (const char* list = std::getenv("MORAVEL_SEARCH_TARGETS")) {
        options.environmentTargets = list;
    }
}

SEARCH_TARGETS SearchTargets(const CLI_SEARCH_OPTIONS& options)
{
    if (!options.targets.empty()) {
        std::string list;
        for (const auto& target : options.targets) {
            list += (list.empty() ? "" : ",") + target;
        }
        return ParseSearchTargets(list.c_str());
    }
    if (options.environmentTargets) {
        return ParseSearchTargets(options.environmentTargets->c_str());
    }
    return DefaultSearchTargets();
}

void DiscoverDevices(const CLI_SEARCH_OPTIONS& options, CMemoryDeviceTable& table)
{
    CQueuedSearchSink sink;
    VEXLO_SEARCH_Initial(&SearchCallback, &sink, 32);
    VEXLO_SEARCH_StartAuto(1, SearchTargets(options));
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(options.waitSeconds * 1000));
    sink.DrainUntil(table, end);
    VEXLO_SEARCH_Quit();
    sink.Drain(table);
}

nlohmann::json DeviceRowJson(const CMemoryDeviceTable& table, int row)
{
    const DEVICE_SEARCH_INFO* info = table.Record(row);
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

void PrintAligned(const std::vector<std::vector<std::string>>& lines)
{
    std::vector<size_t> widths;
    for (const auto& line : lines) {
        widths.resize(std::max(widths.size(), line.size()), 0);
        for (size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(line[i]));
        }
    }
    for (const auto& line : lines) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            text += i + 1 < line.size() ? Pad(line[i], widths[i] + 2) : line[i];
        }
        std::cout << text << "\n";
    }
    std::cout.flush();
}
