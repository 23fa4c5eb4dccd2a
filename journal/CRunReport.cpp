/*
 * Turns a run and its device records into report rows and writes them as CSV or JSON. Rows joins
 * the run's header fields onto each device's keys. The JSON form dumps those rows with invalid
 * UTF-8 replaced. The CSV form first round-trips them through that same JSON text, then writes the
 * columns that Columns lists, in that order, escaping each cell with CsvField. Write picks the
 * form from the path's extension and hands the finished text to an atomic file write.
 */
#include "CRunReport.h"

#include "AtomicFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <regex>

namespace {

// The extension is the text after the last dot, lowercased; a dot in a directory name does not
// count, so "out.d/report" has none and "Run.CSV" gives "csv".
std::string Extension(const std::string& path)
{
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

} // namespace

const std::vector<std::string>& CRunReport::Columns()
{
    // Fixes the CSV column order; the JSON form's objects keep nlohmann::json's own alphabetical
    // key order instead.
    static const std::vector<std::string> COLUMNS = {"runId",
                                                     "station",
                                                     "runStartedAt",
                                                     "runEndedAt",
                                                     "runOutcome",
                                                     "profileFile",
                                                     "profileSha256",
                                                     "customer",
                                                     "runProductType",
                                                     "userName",
                                                     "ip",
                                                     "ip2",
                                                     "mac",
                                                     "dataPort",
                                                     "name",
                                                     "productType",
                                                     "softwareVersion",
                                                     "generation",
                                                     "code",
                                                     "result",
                                                     "reason",
                                                     "durationMs"};
    return COLUMNS;
}

nlohmann::json CRunReport::DeviceJson(const JOURNAL_DEVICE& d)
{
    nlohmann::json row;
    row["ip"] = d.ip;
    row["ip2"] = d.ip2;
    row["mac"] = d.mac;
    row["dataPort"] = d.dataPort;
    row["name"] = d.name;
    row["productType"] = d.productType;
    row["softwareVersion"] = d.softwareVersion;
    row["generation"] = d.generation;
    row["code"] = d.code;
    row["result"] = d.result;
    row["reason"] = d.reason;
    row["durationMs"] = d.durationMs;
    return row;
}

nlohmann::json CRunReport::Rows(const JOURNAL_RUN& run, const std::vector<JOURNAL_DEVICE>& devices)
{
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& device : devices) {
        // Every device row repeats the run's header; the run's product type is keyed
        // runProductType so that the device's own productType, merged in below, stays a separate
        // column. An empty device list gives an empty array.
        nlohmann::json row = {
            {"runId", run.id},
            {"station", run.station},
            {"runStartedAt", run.startedAt},
            {"runEndedAt", run.endedAt},
            {"runOutcome", run.ShownOutcome()},
            {"profileFile", run.profileFile},
            {"profileSha256", run.profileSha256},
            {"customer", run.customer},
            {"runProductType", run.productType},
            {"userName", run.userName},
        };
        row.update(DeviceJson(device));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string CRunReport::CsvField(const std::string& raw)
{
    // Names come from the network: a cell a spreadsheet would take for a
    // formula is kept as text. Only a cell that is wholly a negative number
    // stays a number; "-1+..." is a formula.
    static const std::regex NUMBER("-?[0-9]+(\\.[0-9]+)?");
    // Examples: "=A1" becomes "'=A1", "-12.5" stays a number, "-1+2" becomes "'-1+2", and an empty
    // cell stays empty.
    const bool formula =
        !raw.empty() && (raw[0] == '=' || raw[0] == '+' || raw[0] == '@' || raw[0] == '\t' ||
                         raw[0] == '\r' || (raw[0] == '-' && !std::regex_match(raw, NUMBER)));
    std::string text = formula ? "'" + raw : raw;
    // Only a cell holding a comma, quote, CR or LF is quoted, and each quote inside is doubled:
    // a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') {
            quoted += '"';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string CRunReport::CellText(const nlohmann::json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

std::string CRunReport::CsvRows(const nlohmann::json& rows, const std::vector<std::string>& keys)
{
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        // The header names are written as given, without CsvField.
        out += (i ? "," : "") + keys[i];
    }
    out += "\r\n";
    // Through JSON text and back, so that bytes that are not UTF-8 are
    // replaced here as they are in the JSON form.
    const nlohmann::json clean = nlohmann::json::parse(JsonText(rows));
    for (const auto& row : clean) {
        for (size_t i = 0; i < keys.size(); ++i) {
            out += (i ? "," : "") + CsvField(CellText(row[keys[i]]));
        }
        out += "\r\n";
    }
    return out;
}

std::string CRunReport::Csv(const JOURNAL_RUN& run, const std::vector<JOURNAL_DEVICE>& devices)
{
    // The byte order mark goes only on a run's report; CsvRows on its own leaves it out for other
    // tables.
    return "\xEF\xBB\xBF" + CsvRows(Rows(run, devices), Columns());
}

std::string CRunReport::JsonText(const nlohmann::json& value)
{
    // Two-space indent, non-ASCII characters kept as UTF-8 rather than escaped, and invalid bytes
    // replaced instead of throwing.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool CRunReport::IsReportPath(const std::string& path)
{
    const std::string extension = Extension(path);
    return extension == "csv" || extension == "json";
}

bool CRunReport::Write(const std::string& path, const JOURNAL_RUN& run,
                       const std::vector<JOURNAL_DEVICE>& devices, std::string& error)
{
    const std::string extension = Extension(path);
    std::string text;
    // Compared against the lowercased extension, so REPORT.JSON writes JSON; any other extension
    // fails before a file is touched.
    if (extension == "csv") {
        text = Csv(run, devices);
    } else if (extension == "json") {
        text = JsonText(Rows(run, devices)) + "\n";
    } else {
        error = "report " + path + " is neither .csv nor .json";
        return false;
    }
    // A half-written report is worse than none.
    return WriteFileAtomically(path, text.data(), text.size(), error);
}
