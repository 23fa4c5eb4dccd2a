#pragma once

#include "CJournal.h"

#include <chrono>
#include <memory>
#include <string>

// Where the journal goes: "sqlite:PATH", "postgresql://..." (or
// "postgres://..."), or "off"; and which station writes it.
class CJournalLocation
{
public:
    // $XDG_STATE_HOME/moravel/journal.sqlite, else ~/.local/state/moravel/journal.sqlite.
    static std::string DefaultSqlitePath();
    static std::string DefaultUrl(); // "sqlite:" + DefaultSqlitePath()

    // The option when given, else MORAVEL_JOURNAL, else the default.
    static std::string Choose(const std::string& option);

    static bool IsOff(const std::string& url) { return url == "off"; }
    // A store on a server (PostgreSQL) rather than a file of this station.
    static bool IsRemote(const std::string& url);
    static bool IsValid(const std::string& url);

    // MORAVEL_STATION, else the host name.
    static std::string Station();

    // A store for the URL (not yet opened); null for "off" or an unknown form,
    // with error saying which. limit bounds each wait on a server.
    static std::unique_ptr<CJournal>
    Create(const std::string& url, std::string& error,
           std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    // The URL without a password, for messages.
    static std::string Shown(const std::string& url);

    // The time now, or the given time, in the journal's form.
    static std::string Now();
    static std::string Time(std::chrono::system_clock::time_point when);
};
