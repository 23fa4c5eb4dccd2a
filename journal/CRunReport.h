#pragma once

#include "JournalRecords.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

// A run's report: one row per device with the keys of "push --json" and the
// run's header fields in front, as CSV (header row, CR LF, UTF-8 with a byte
// order mark so that spreadsheets read the texts right) or JSON.
class CRunReport
{
public:
    // The column names, in order.
    static const std::vector<std::string>& Columns();

    // The device's "push --json" keys: ip, ip2, mac, dataPort, name,
    // productType, softwareVersion, generation, code, result, reason, durationMs.
    static nlohmann::json DeviceJson(const JOURNAL_DEVICE& device);
    static nlohmann::json Rows(const JOURNAL_RUN& run, const std::vector<JOURNAL_DEVICE>& devices);
    static std::string Csv(const JOURNAL_RUN& run, const std::vector<JOURNAL_DEVICE>& devices);
    // Any rows as CSV (header row, CR LF, no byte order mark): the given keys
    // of each row, texts cleaned as JsonText cleans them.
    static std::string CsvRows(const nlohmann::json& rows, const std::vector<std::string>& keys);
    // A cell as a table or CSV shows it: a text as it is, anything else as JSON.
    static std::string CellText(const nlohmann::json& value);
    // JSON text that is always valid: texts come from the network, and bytes
    // that are not UTF-8 become replacement characters rather than an
    // exception after the devices were configured.
    static std::string JsonText(const nlohmann::json& value);

    // True for a name ending in .csv or .json (any case).
    static bool IsReportPath(const std::string& path);
    // Writes the report in the form the file's extension names.
    static bool Write(const std::string& path, const JOURNAL_RUN& run,
                      const std::vector<JOURNAL_DEVICE>& devices, std::string& error);

    // One CSV field, quoted when it needs to be.
    static std::string CsvField(const std::string& text);
};
