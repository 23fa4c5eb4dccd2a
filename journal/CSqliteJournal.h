#pragma once

#include "CSqlJournal.h"

#include <string>

struct sqlite3;

// The station's own journal: one SQLite file, created with its folder and
// schema on first write; reading never creates it. Several programs of one
// station may write it at once.
class CSqliteJournal : public CSqlJournal
{
public:
    explicit CSqliteJournal(std::string path);
    ~CSqliteJournal() override;
    CSqliteJournal(const CSqliteJournal&) = delete;
    CSqliteJournal& operator=(const CSqliteJournal&) = delete;

    const std::string& Path() const { return m_path; }

    // How long a statement waits for another program's lock on the file.
    static constexpr int BUSY_TIMEOUT_MS = 3000;

protected:
    bool Connect(bool write, std::string& error) override;
    std::string KeyColumnType() const override;
    bool BeginSchemaTransaction(std::string& error) override;
    bool HasTable(const std::string& name, bool& exists, std::string& error) override;
    const char* BeginStatement() const override { return "BEGIN IMMEDIATE"; }
    bool Execute(const std::string& sql, const std::vector<VALUE>& params, std::vector<ROW>* rows,
                 std::string& error) override;

private:
    std::string m_path;
    sqlite3* m_db = nullptr;
    bool m_writable = false;
};
