#include "CSqliteJournal.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {

// SQLite numbers "?N" parameters exactly; "$N" would be numbered by first use.
std::string NumberedParameters(const std::string& sql)
{
    std::string out = sql;
    for (char& c : out) {
        if (c == '$') {
            c = '?';
        }
    }
    return out;
}

} // namespace

CSqliteJournal::CSqliteJournal(std::string path) : m_path(std::move(path)) {}

CSqliteJournal::~CSqliteJournal()
{
    sqlite3_close_v2(m_db);
}

bool CSqliteJournal::Connect(bool write, std::string& error)
{
    if (m_db != nullptr && (m_writable || !write)) {
        return true;
    }
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    const std::filesystem::path folder = std::filesystem::path(m_path).parent_path();
    std::error_code ec;
    if (write && !folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    // A reader opens a file it may write without creating anything: a
    // program killed mid-write leaves a log that only a writable connection
    // can recover before reading.
    int mode = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (!write) {
        mode = access(m_path.c_str(), W_OK) == 0 ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    }
    const int flags = mode | SQLITE_OPEN_FULLMUTEX;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(m_path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        error = "cannot open " + m_path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return false;
    }
    // Another program of the station may hold the file for a moment; a
    // write that waits longer fails and the writer tries it again later.
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    m_db = db;
    m_writable = write;
    if (!write) {
        return true;
    }
    std::string ignored;
    // Write-ahead log: readers do not block the writer, and the file stays
    // consistent whenever the program or the machine stops. FULL syncs the
    // log at every commit, so a result once committed (and counted as done)
    // survives a power cut too; the writer commits a batch at a time, so
    // that is a few syncs a second at most.
    Execute("PRAGMA journal_mode = WAL", {}, nullptr, ignored);
    Execute("PRAGMA synchronous = FULL", {}, nullptr, ignored);
    return Execute("PRAGMA foreign_keys = ON", {}, nullptr, error);
}

std::string CSqliteJournal::KeyColumnType() const
{
    return "INTEGER PRIMARY KEY AUTOINCREMENT";
}

bool CSqliteJournal::BeginSchemaTransaction(std::string& error)
{
    return Execute("BEGIN IMMEDIATE", {}, nullptr, error);
}

bool CSqliteJournal::Execute(const std::string& sql, const std::vector<VALUE>& params,
                             std::vector<ROW>* rows, std::string& error)
{
    if (m_db == nullptr) {
        error = "the journal " + m_path + " is not open";
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    const std::string text = NumberedParameters(sql);
    if (sqlite3_prepare_v2(m_db, text.c_str(), int(text.size()), &statement, nullptr) !=
        SQLITE_OK) {
        error = std::string("journal ") + m_path + ": " + sqlite3_errmsg(m_db);
        return false;
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const int index = int(i) + 1;
        if (const auto* number = std::get_if<int64_t>(&params[i])) {
            sqlite3_bind_int64(statement, index, *number);
        } else {
            const std::string& value = std::get<std::string>(params[i]);
            sqlite3_bind_text(statement, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
        }
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (rows == nullptr) {
            continue;
        }
        ROW row;
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            const unsigned char* value = sqlite3_column_text(statement, c);
            row.emplace_back(value ? reinterpret_cast<const char*>(value) : "",
                             size_t(sqlite3_column_bytes(statement, c)));
        }
        rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        error = std::string("journal ") + m_path + ": " + sqlite3_errmsg(m_db);
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_finalize(statement);
    return true;
}

bool CSqliteJournal::HasTable(const std::string& name, bool& exists, std::string& error)
{
    std::vector<ROW> rows;
    if (!Execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {name}, &rows,
                 error)) {
        return false;
    }
    exists = !rows.empty();
    return true;
}
