#include "CJournalLocation.h"

#include "CPostgresJournal.h"
#include "CSqliteJournal.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool IsPostgres(const std::string& url)
{
    return StartsWith(url, "postgresql://") || StartsWith(url, "postgres://");
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string CJournalLocation::DefaultSqlitePath()
{
    std::string state = Environment("XDG_STATE_HOME");
    if (state.empty()) {
        state = Environment("HOME") + "/.local/state";
    }
    return state + "/moravel/journal.sqlite";
}

std::string CJournalLocation::DefaultUrl()
{
    return "sqlite:" + DefaultSqlitePath();
}

std::string CJournalLocation::Choose(const std::string& option)
{
    if (!option.empty()) {
        return option;
    }
    const std::string chosen = Environment("MORAVEL_JOURNAL");
    return chosen.empty() ? DefaultUrl() : chosen;
}

bool CJournalLocation::IsValid(const std::string& url)
{
    return IsOff(url) || (StartsWith(url, "sqlite:") && url.size() > 7) || IsPostgres(url);
}

std::string CJournalLocation::Station()
{
    std::string station = Environment("MORAVEL_STATION");
    if (!station.empty()) {
        return station;
    }
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) {
        return "unknown";
    }
    return host;
}

bool CJournalLocation::IsRemote(const std::string& url)
{
    return IsPostgres(url);
}

std::unique_ptr<CJournal> CJournalLocation::Create(const std::string& url, std::string& error,
                                                   std::chrono::milliseconds limit)
{
    if (IsOff(url)) {
        error.clear();
        return nullptr;
    }
    if (StartsWith(url, "sqlite:") && url.size() > 7) {
        return std::make_unique<CSqliteJournal>(url.substr(7));
    }
    if (IsPostgres(url)) {
        return std::make_unique<CPostgresJournal>(url, limit);
    }
    error = "journal " + url + " is neither sqlite:PATH, postgresql://... nor off";
    return nullptr;
}

std::string CJournalLocation::Now()
{
    return Time(std::chrono::system_clock::now());
}

std::string CJournalLocation::Time(std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms));
    return text;
}

std::string CJournalLocation::Shown(const std::string& url)
{
    // postgresql://user:secret@host/db?password=secret&x=1 -> postgresql://user@host/db?x=1
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    std::string authority =
        url.substr(scheme + 3, url.find_first_of("/?", scheme + 3) - scheme - 3);
    std::string rest = url.substr(scheme + 3 + authority.size());
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    if (at != std::string::npos && colon < at) {
        authority.erase(colon, at - colon);
    }
    if (const auto mark = rest.find('?'); mark != std::string::npos) {
        std::string kept;
        std::string::size_type start = mark + 1;
        while (start <= rest.size()) {
            auto end = rest.find('&', start);
            if (end == std::string::npos) {
                end = rest.size();
            }
            const std::string parameter = rest.substr(start, end - start);
            if (parameter.rfind("password=", 0) != 0 && parameter != "password") {
                kept += (kept.empty() ? "" : "&") + parameter;
            }
            start = end + 1;
        }
        rest = rest.substr(0, mark) + (kept.empty() ? "" : "?" + kept);
    }
    return url.substr(0, scheme + 3) + authority + rest;
}
