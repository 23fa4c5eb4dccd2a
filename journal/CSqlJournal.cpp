/*
 * Implements the journal's SQL for any backend that supplies Connect, Execute, HasTable, the key
 * column type and the schema transaction. Open creates or upgrades the schema inside one
 * transaction and caches success in m_open; every write method calls it first. Runs are keyed by
 * uuid and device records by (run_id, slot), so repeating BeginRun or AddDevice replaces a record
 * instead of adding another. A leftovers table lists runs to be withdrawn from a store. Reads go
 * through OpenForReading, which never creates tables, and through Select, which builds a filtered
 * query from a JOURNAL_QUERY and a SELECTION naming the columns.
 */
#include "CSqlJournal.h"

#include <charconv>

namespace {

const char* const RUN_COLUMNS =
    "id, station, started_at, ended_at, profile_file, profile_sha256, customer, product_type, "
    "user_name, device_count, success_count, failure_count, uuid, kind, outcome";
const char* const DEVICE_COLUMNS =
    "d.run_id, d.mac, d.ip, d.ip2, d.data_port, d.name, d.product_type, d.software_version, "
    "d.generation, d.code, d.result, d.reason, d.started_at, d.duration_ms, d.slot, d.attempt, "
    "d.pending";

// Empty text or text that does not start with a number gives 0, which is how a SQL NULL (read as
// empty text) arrives; parsing stops at the first character that is not a digit.
int64_t ToInt(const std::string& text)
{
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Names the placeholder of the parameter just appended: "$1" after the first push_back, "$2" after
// the second.
std::string Placeholder(const std::vector<CSqlJournal::VALUE>& params)
{
    return "$" + std::to_string(params.size());
}

} // namespace

bool CSqlJournal::Open(std::string& error)
{
    if (m_open) {
        return true;
    }
    if (!Connect(true, error) || !BeginSchemaTransaction(error)) {
        return false;
    }
    // Every failure after the schema transaction began ends it with a ROLLBACK, whose own error is
    // dropped so that the first error stays in error.
    auto rollback = [this] {
        std::string ignored;
        Execute("ROLLBACK", {}, nullptr, ignored);
        return false;
    };
    // A journal of this version needs no statement that takes a table's
    // lock: another program's batches never wait for this one, nor it for
    // them.
    bool exists = false;
    std::vector<ROW> current;
    if (!HasTable("journal_schema", exists, error) ||
        (exists && !Execute("SELECT MAX(version) FROM journal_schema", {}, &current, error))) {
        return rollback();
    }
    // Fast path: a journal already at this build's version only commits, which ends the schema
    // transaction (and any lock it took) without touching a table.
    if (exists && !current.empty() && ToInt(current[0][0]) == SCHEMA_VERSION) {
        if (!Execute("COMMIT", {}, nullptr, error)) {
            return rollback();
        }
        m_open = true;
        return true;
    }
    // The first version's tables; a new journal then takes the same upgrade
    // as an old one, so that both end with the same schema.
    const std::string key = KeyColumnType();
    // On a new journal these create the version-1 tables and insert version 1 once; on an existing
    // one each statement changes nothing, and the version row is never added twice.
    const std::string statements[] = {
        "CREATE TABLE IF NOT EXISTS journal_schema (version INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS runs (id " + key +
            ", station TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT NOT NULL DEFAULT '', "
            "profile_file TEXT NOT NULL, profile_sha256 TEXT NOT NULL, customer TEXT NOT NULL, "
            "product_type TEXT NOT NULL, user_name TEXT NOT NULL, device_count INTEGER NOT NULL, "
            "success_count INTEGER NOT NULL DEFAULT 0, failure_count INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS devices (seq " + key +
            ", run_id BIGINT NOT NULL REFERENCES runs(id), mac TEXT NOT NULL, ip TEXT NOT NULL, "
            "ip2 TEXT NOT NULL, data_port INTEGER NOT NULL, name TEXT NOT NULL, "
            "product_type TEXT NOT NULL, software_version TEXT NOT NULL, generation INTEGER NOT "
            "NULL, code INTEGER NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, "
            "started_at TEXT NOT NULL, duration_ms BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS runs_station ON runs (station, started_at)",
        "CREATE INDEX IF NOT EXISTS devices_run ON devices (run_id)",
        "CREATE INDEX IF NOT EXISTS devices_mac ON devices (mac)",
        // One statement on two lines, not two. NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "INSERT INTO journal_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM "
        "journal_schema)",
    };
    for (const auto& sql : statements) {
        if (!Execute(sql, {}, nullptr, error)) {
            return rollback();
        }
    }
    std::vector<ROW> rows;
    // A version newer than this build fails here, before any upgrade, so the program never writes
    // into a schema it does not know.
    if (!Execute("SELECT MAX(version) FROM journal_schema", {}, &rows, error) ||
        !CheckVersion(rows, error)) {
        return rollback();
    }
    // MAX always returns one row, and the INSERT above made sure it holds a value.
    const int64_t version = ToInt(rows[0][0]);
    if (version < SCHEMA_VERSION && !Upgrade(version, error)) {
        return rollback();
    }
    if (!Execute("COMMIT", {}, nullptr, error)) {
        return rollback();
    }
    m_open = true;
    return true;
}

bool CSqlJournal::Upgrade(int64_t from, std::string& error)
{
    std::vector<std::string> statements;
    // A journal below version 2 takes every statement for version 2, and the version row is then
    // set to SCHEMA_VERSION within the same transaction.
    if (from < 2) {
        statements = {
            // Runs of the first version got their end only when they finished,
            // and had no uuid: their id stands in for it.
            "ALTER TABLE runs ADD COLUMN uuid TEXT",
            "UPDATE runs SET uuid = 'journal-run-' || id",
            "ALTER TABLE runs ADD COLUMN kind TEXT NOT NULL DEFAULT ''",
            "ALTER TABLE runs ADD COLUMN outcome TEXT NOT NULL DEFAULT ''",
            "UPDATE runs SET outcome = 'finished' WHERE ended_at <> ''",
            "CREATE UNIQUE INDEX IF NOT EXISTS runs_uuid ON runs (uuid)",
            // Each record was written once, in order: its sequence number is
            // unique and keeps that order.
            "ALTER TABLE devices ADD COLUMN slot BIGINT",
            "UPDATE devices SET slot = seq",
            "ALTER TABLE devices ADD COLUMN attempt INTEGER NOT NULL DEFAULT 1",
            "ALTER TABLE devices ADD COLUMN pending INTEGER NOT NULL DEFAULT 0",
            "CREATE UNIQUE INDEX IF NOT EXISTS devices_slot ON devices (run_id, slot)",
            // One statement on two lines. NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
            "CREATE TABLE IF NOT EXISTS leftovers (store TEXT NOT NULL, uuid TEXT NOT NULL, "
            "PRIMARY KEY (store, uuid))",
        };
    }
    // Runs last, so the version changes only when every statement before it succeeded; on a
    // failure the caller rolls the whole transaction back.
    statements.push_back("UPDATE journal_schema SET version = " + std::to_string(SCHEMA_VERSION));
    auto failed = [&] {
        error = "cannot upgrade the journal from version " + std::to_string(from) + ": " + error;
        return false;
    };
    for (const auto& sql : statements) {
        if (!Execute(sql, {}, nullptr, error)) {
            return failed();
        }
    }
    return true;
}

bool CSqlJournal::CheckVersion(const std::vector<ROW>& rows, std::string& error) const
{
    // No row reads as version 0, which passes; only a version above SCHEMA_VERSION is refused.
    const int64_t version = rows.empty() ? 0 : ToInt(rows[0][0]);
    if (version > SCHEMA_VERSION) {
        error = "journal schema version " + std::to_string(version) +
                " is newer than this program's " + std::to_string(SCHEMA_VERSION);
        return false;
    }
    return true;
}

bool CSqlJournal::OpenForReading(std::string& error)
{
    if (m_open || m_readable) {
        return true;
    }
    std::vector<ROW> rows;
    bool exists = false;
    if (!Connect(false, error) || !HasTable("journal_schema", exists, error)) {
        return false;
    }
    // Nothing is created on this path, so reading never makes a journal.
    if (!exists) {
        // Made but never written (the program was killed at that moment):
        // a journal without runs.
        m_readable = m_empty = true;
        return true;
    }
    if (!Execute("SELECT MAX(version) FROM journal_schema", {}, &rows, error)) {
        return false;
    }
    // The table exists here, so an empty MAX means it has no row at all, which is refused rather
    // than read as version 0.
    if (rows.empty() || rows[0][0].empty()) {
        error = "the journal has no schema version";
        return false;
    }
    if (!CheckVersion(rows, error)) {
        return false;
    }
    // Open takes the write path and sets m_open, which also satisfies every later OpenForReading.
    if (ToInt(rows[0][0]) < SCHEMA_VERSION) {
        // Read in this build's terms: upgraded first, as any first use does.
        return Open(error);
    }
    m_readable = true;
    return true;
}

bool CSqlJournal::BeginRun(JOURNAL_RUN& run, std::string& error)
{
    if (!Open(error)) {
        return false;
    }
    // The uuid is what lets a repeated BeginRun find the run already written, so one is required.
    if (run.uuid.empty()) {
        error = "a run without a uuid";
        return false;
    }
    std::vector<ROW> rows;
    // ON CONFLICT DO NOTHING plus the SELECT makes BeginRun repeatable: a run begun again with the
    // same uuid keeps its first header row and gets the same id back.
    if (!Execute("INSERT INTO runs (uuid, kind, station, started_at, profile_file, "
                 "profile_sha256, customer, product_type, user_name, device_count) VALUES ($1, "
                 "$2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (uuid) DO NOTHING",
                 {run.uuid, run.kind, run.station, run.startedAt, run.profileFile,
                  run.profileSha256, run.customer, run.productType, run.userName,
                  int64_t(run.deviceCount)},
                 nullptr, error) ||
        !Execute("SELECT id FROM runs WHERE uuid = $1", {run.uuid}, &rows, error)) {
        return false;
    }
    if (rows.empty()) {
        error = "the journal gave the run no id";
        return false;
    }
    // The id goes back into run; AddDevice needs it as runId and EndRun as id.
    run.id = ToInt(rows[0][0]);
    return true;
}

bool CSqlJournal::AddDevice(const JOURNAL_DEVICE& d, std::string& error)
{
    // The conflict on (run_id, slot) makes a later record of a slot replace the earlier one field
    // by field, for example a pending record followed by its result, while seq keeps the row's
    // first position.
    return Open(error) &&
           Execute("INSERT INTO devices (run_id, slot, attempt, pending, mac, ip, ip2, data_port, "
                   "name, product_type, software_version, generation, code, result, reason, "
                   "started_at, duration_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, "
                   "$11, $12, $13, $14, $15, $16, $17) ON CONFLICT (run_id, slot) DO UPDATE SET "
                   "attempt = excluded.attempt, pending = excluded.pending, mac = excluded.mac, "
                   "ip = excluded.ip, ip2 = excluded.ip2, data_port = excluded.data_port, "
                   "name = excluded.name, product_type = excluded.product_type, "
                   "software_version = excluded.software_version, generation = "
                   "excluded.generation, code = excluded.code, result = excluded.result, "
                   "reason = excluded.reason, started_at = excluded.started_at, duration_ms = "
                   "excluded.duration_ms",
                   {d.runId, int64_t(d.slot), int64_t(d.attempt), int64_t(d.pending ? 1 : 0), d.mac,
                    d.ip, d.ip2, int64_t(d.dataPort), d.name, d.productType, d.softwareVersion,
                    int64_t(d.generation), int64_t(d.code), d.result, d.reason, d.startedAt,
                    d.durationMs},
                   nullptr, error);
}

bool CSqlJournal::EndRun(const JOURNAL_RUN& run, std::string& error)
{
    // Matches by run.id, so run must carry the id BeginRun returned; an id that matches no row
    // changes nothing and still succeeds.
    return Open(error) && Execute("UPDATE runs SET ended_at = $1, outcome = $2, device_count = $3, "
                                  "success_count = $4, failure_count = $5 WHERE id = $6",
                                  {run.endedAt, run.outcome, int64_t(run.deviceCount),
                                   int64_t(run.successCount), int64_t(run.failureCount), run.id},
                                  nullptr, error);
}

bool CSqlJournal::NoteLeftover(const std::string& store, const std::string& uuid,
                               std::string& error)
{
    // Noting the same store and uuid twice keeps a single row.
    return Open(error) && Execute("INSERT INTO leftovers (store, uuid) VALUES ($1, $2) ON "
                                  "CONFLICT (store, uuid) DO NOTHING",
                                  {store, uuid}, nullptr, error);
}

bool CSqlJournal::Leftovers(const std::string& store, std::vector<std::string>& uuids,
                            std::string& error)
{
    // Cleared first, so a failure leaves uuids empty rather than partly filled.
    uuids.clear();
    std::vector<ROW> rows;
    if (!Open(error) ||
        !Execute("SELECT uuid FROM leftovers WHERE store = $1", {store}, &rows, error)) {
        return false;
    }
    for (const auto& row : rows) {
        uuids.push_back(row[0]);
    }
    return true;
}

bool CSqlJournal::ForgetLeftover(const std::string& store, const std::string& uuid,
                                 std::string& error)
{
    return Open(error) && Execute("DELETE FROM leftovers WHERE store = $1 AND uuid = $2",
                                  {store, uuid}, nullptr, error);
}

bool CSqlJournal::DeleteRun(const std::string& uuid, std::string& error)
{
    // Devices go first because their run_id references runs(id); removing the run row first would
    // break that reference. A uuid that matches nothing deletes nothing and succeeds.
    return Open(error) &&
           Execute("DELETE FROM devices WHERE run_id IN (SELECT id FROM runs WHERE uuid = $1)",
                   {uuid}, nullptr, error) &&
           Execute("DELETE FROM runs WHERE uuid = $1", {uuid}, nullptr, error);
}

bool CSqlJournal::BeginBatch(std::string& error)
{
    return Open(error) && Execute(BeginStatement(), {}, nullptr, error);
}

bool CSqlJournal::EndBatch(bool commit, std::string& error)
{
    // Does not open the journal: it ends the transaction BeginBatch started and must follow it.
    return Execute(commit ? "COMMIT" : "ROLLBACK", {}, nullptr, error);
}

std::optional<int64_t> CSqlJournal::ResolveRun(const JOURNAL_QUERY& query, std::string& error)
{
    // "last" means the newest run of query.station by start, the higher id breaking a tie; a
    // station with no runs gives 0.
    if (query.run == "last") {
        std::vector<ROW> rows;
        if (!Execute("SELECT id FROM runs WHERE station = $1 ORDER BY started_at DESC, id DESC "
                     "LIMIT 1",
                     {query.station}, &rows, error)) {
            return std::nullopt;
        }
        return rows.empty() ? 0 : ToInt(rows[0][0]);
    }
    int64_t id = 0;
    auto [end, ec] = std::from_chars(query.run.data(), query.run.data() + query.run.size(), id);
    // The whole text must be a number: "42" gives 42, while "42x" or "abc" is refused.
    if (ec != std::errc() || end != query.run.data() + query.run.size()) {
        error = "run " + query.run + " is not a run id";
        return std::nullopt;
    }
    return id;
}

bool CSqlJournal::Select(const JOURNAL_QUERY& query, const SELECTION& selection,
                         std::vector<ROW>& rows, std::string& error)
{
    if (!OpenForReading(error)) {
        return false;
    }
    if (m_empty) {
        rows.clear();
        return true;
    }
    // "WHERE 1 = 1" lets each filter below be appended as " AND ...". Example: run "42" with since
    // set builds "... WHERE 1 = 1 AND id = $1 AND started_at >= $2 ORDER BY started_at DESC, id
    // DESC" with params 42 and the since text.
    std::string sql = std::string(selection.from) + " WHERE 1 = 1";
    std::vector<VALUE> params;
    auto condition = [&](const char* column, const char* op, VALUE value) {
        params.push_back(std::move(value));
        sql += std::string(" AND ") + column + op + Placeholder(params);
    };
    if (!query.run.empty()) {
        const std::optional<int64_t> id = ResolveRun(query, error);
        if (!id) {
            return false;
        }
        condition(selection.run, " = ", *id);
    }
    // The run selection names no mac column, so a mac filter applies only to device lists.
    if (selection.mac != nullptr && !query.mac.empty()) {
        condition(selection.mac, " = ", query.mac);
    }
    if (!query.since.empty()) {
        condition(selection.since, " >= ", query.since);
    }
    // The failure test is SQL text taken from the SELECTION and needs no parameter.
    if (query.failed) {
        sql += std::string(" AND ") + selection.failed;
    }
    sql += std::string(" ORDER BY ") + selection.order;
    // A limit of zero or less means no limit; being an integer, it is written into the SQL
    // directly.
    if (query.limit > 0) {
        sql += " LIMIT " + std::to_string(query.limit);
    }
    return Execute(sql, params, &rows, error);
}

bool CSqlJournal::ListRuns(const JOURNAL_QUERY& query, std::vector<JOURNAL_RUN>& runs,
                           std::string& error)
{
    runs.clear();
    // Built once; the row indexes read below follow RUN_COLUMNS' order, so the two must change
    // together.
    static const std::string FROM = std::string("SELECT ") + RUN_COLUMNS + " FROM runs";
    // A run counts as failed when fewer devices succeeded than it had, so a run that has not ended
    // yet, whose success_count is still 0, also counts.
    const SELECTION selection{FROM.c_str(),
                              "id",
                              nullptr,
                              "started_at",
                              "success_count < device_count",
                              "started_at DESC, id DESC"};
    std::vector<ROW> rows;
    if (!Select(query, selection, rows, error)) {
        return false;
    }
    for (const auto& r : rows) {
        JOURNAL_RUN run;
        run.id = ToInt(r[0]);
        run.station = r[1];
        run.startedAt = r[2];
        run.endedAt = r[3];
        run.profileFile = r[4];
        run.profileSha256 = r[5];
        run.customer = r[6];
        run.productType = r[7];
        run.userName = r[8];
        run.deviceCount = int32_t(ToInt(r[9]));
        run.successCount = int32_t(ToInt(r[10]));
        run.failureCount = int32_t(ToInt(r[11]));
        run.uuid = r[12];
        run.kind = r[13];
        run.outcome = r[14];
        runs.push_back(std::move(run));
    }
    return true;
}

bool CSqlJournal::ListDevices(const JOURNAL_QUERY& query, std::vector<JOURNAL_DEVICE>& devices,
                              std::string& error)
{
    devices.clear();
    // Joined with runs so that the since filter and the order use the run's start; the indexes
    // below follow DEVICE_COLUMNS' order.
    static const std::string FROM =
        std::string("SELECT ") + DEVICE_COLUMNS + " FROM devices d JOIN runs r ON r.id = d.run_id";
    // A pending device has no start of its own: the run's start counts.
    const SELECTION selection{FROM.c_str(),
                              "d.run_id",
                              "d.mac",
                              "r.started_at",
                              "(d.code <> 0 OR d.pending <> 0)",
                              "r.started_at DESC, d.run_id DESC, d.slot ASC"};
    // A device fails when its code is nonzero or it is still pending; devices come newest run
    // first and in slot order within a run.
    std::vector<ROW> rows;
    if (!Select(query, selection, rows, error)) {
        return false;
    }
    for (const auto& r : rows) {
        JOURNAL_DEVICE d;
        d.runId = ToInt(r[0]);
        d.mac = r[1];
        d.ip = r[2];
        d.ip2 = r[3];
        d.dataPort = int32_t(ToInt(r[4]));
        d.name = r[5];
        d.productType = r[6];
        d.softwareVersion = r[7];
        d.generation = int32_t(ToInt(r[8]));
        d.code = int32_t(ToInt(r[9]));
        d.result = r[10];
        d.reason = r[11];
        d.startedAt = r[12];
        d.durationMs = ToInt(r[13]);
        d.slot = int32_t(ToInt(r[14]));
        d.attempt = int32_t(ToInt(r[15]));
        // Stored as 0 or 1; any nonzero value reads as pending.
        d.pending = ToInt(r[16]) != 0;
        devices.push_back(std::move(d));
    }
    return true;
}
