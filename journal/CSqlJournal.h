#pragma once

#include "CJournal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The journal's tables and queries, written once for every SQL store. A store
// supplies the connection and runs statements whose parameters are written
// $1, $2, ... in the order they are given.
class CSqlJournal : public CJournal
{
public:
    using VALUE = std::variant<int64_t, std::string>;
    using ROW = std::vector<std::string>; // every column as text; NULL as ""

    bool Open(std::string& error) override;
    bool BeginRun(JOURNAL_RUN& run, std::string& error) override;
    bool AddDevice(const JOURNAL_DEVICE& device, std::string& error) override;
    bool EndRun(const JOURNAL_RUN& run, std::string& error) override;
    bool BeginBatch(std::string& error) override;
    bool EndBatch(bool commit, std::string& error) override;
    bool ListRuns(const JOURNAL_QUERY& query, std::vector<JOURNAL_RUN>& runs,
                  std::string& error) override;
    bool ListDevices(const JOURNAL_QUERY& query, std::vector<JOURNAL_DEVICE>& devices,
                     std::string& error) override;
    bool NoteLeftover(const std::string& store, const std::string& uuid,
                      std::string& error) override;
    bool Leftovers(const std::string& store, std::vector<std::string>& uuids,
                   std::string& error) override;
    bool ForgetLeftover(const std::string& store, const std::string& uuid,
                        std::string& error) override;
    bool DeleteRun(const std::string& uuid, std::string& error) override;

protected:
    // write false: the store is only read, so nothing may be created (no
    // file, no folder, no table) and no write lock taken.
    virtual bool Connect(bool write, std::string& error) = 0;
    // The type of a generated key column ("... PRIMARY KEY" included).
    virtual std::string KeyColumnType() const = 0;
    // Starts the transaction that creates the schema, so that two programs
    // starting at once do not both create it.
    virtual bool BeginSchemaTransaction(std::string& error) = 0;
    // The statement that starts a batch's transaction.
    virtual const char* BeginStatement() const { return "BEGIN"; }
    virtual bool Execute(const std::string& sql, const std::vector<VALUE>& params,
                         std::vector<ROW>* rows, std::string& error) = 0;
    // Whether the journal has the table yet.
    virtual bool HasTable(const std::string& name, bool& exists, std::string& error) = 0;
    // After the connection was lost: the next call connects and checks the
    // schema again.
    void ForgetOpen() { m_open = m_readable = m_empty = false; }

private:
    // For reading: the journal must exist already, in a version this build
    // knows; an older one is upgraded first, which needs it writable.
    bool OpenForReading(std::string& error);
    bool CheckVersion(const std::vector<ROW>& rows, std::string& error) const;
    // Inside the schema transaction: the statements that bring a journal of
    // version from up to this build's.
    bool Upgrade(int64_t from, std::string& error);
    // The columns a listing filters and orders by; null: no such filter.
    struct SELECTION
    {
        const char* from;   // "SELECT ... FROM ... " without conditions
        const char* run;    // = the run's id
        const char* mac;    // = the MAC
        const char* since;  // >= the day
        const char* failed; // the condition for "not a success"
        const char* order;
        const char* sha; // = the run's profile SHA-256
    };
    bool Select(const JOURNAL_QUERY& query, const SELECTION& selection, std::vector<ROW>& rows,
                std::string& error);
    // The id query.run names; 0 when "last" finds none (ids start at 1).
    std::optional<int64_t> ResolveRun(const JOURNAL_QUERY& query, std::string& error);

    bool m_open = false;     // schema made or found, writable
    bool m_readable = false; // schema found, read-only connection
    bool m_empty = false;    // read-only, and no schema yet: no runs
};
