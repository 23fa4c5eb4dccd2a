#include "CPostgresJournal.h"

#include "CJournalLocation.h"

#include <libpq-fe.h>

namespace {

// Any fixed number: the key of the lock that orders schema creation.
constexpr const char* SCHEMA_LOCK_KEY = "7438190211";

std::string FirstLine(const char* message)
{
    std::string text = message ? message : "";
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

} // namespace

CPostgresJournal::CPostgresJournal(std::string uri) : m_uri(std::move(uri)) {}

CPostgresJournal::~CPostgresJournal()
{
    if (m_conn != nullptr) {
        PQfinish(m_conn);
    }
}

std::string CPostgresJournal::Shown() const
{
    return CJournalLocation::Shown(m_uri);
}

bool CPostgresJournal::Connect(bool /*write*/, std::string& error)
{
    if (m_conn != nullptr) {
        return true;
    }
    // A server that does not answer, or a connection that dies mid-run, must
    // not hold the records (and the writer's end) for minutes; a statement
    // that hangs must not hold the run's end for ever. The keywords before
    // dbname are defaults the URI may override.
    const char* keys[] = {"connect_timeout", "tcp_user_timeout", "keepalives",
                          "dbname",          "options",          nullptr};
    const char* values[] = {"5",    "20000", "1", m_uri.c_str(), "-c statement_timeout=15000",
                            nullptr};
    pg_conn* conn = PQconnectdbParams(keys, values, 1);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        error = "cannot connect to " + Shown() + ": " +
                FirstLine(conn ? PQerrorMessage(conn) : "out of memory");
        PQfinish(conn);
        return false;
    }
    m_conn = conn;
    std::string ignored;
    Execute("SET client_min_messages = warning", {}, nullptr, ignored);
    return true;
}

std::string CPostgresJournal::KeyColumnType() const
{
    return "BIGSERIAL PRIMARY KEY";
}

bool CPostgresJournal::BeginSchemaTransaction(std::string& error)
{
    // CREATE ... IF NOT EXISTS is not safe against a second creator at the same
    // moment; the lock makes the second one wait and find the tables.
    return Execute("BEGIN", {}, nullptr, error) &&
           Execute(std::string("SELECT pg_advisory_xact_lock(") + SCHEMA_LOCK_KEY + ")", {},
                   nullptr, error);
}

bool CPostgresJournal::Execute(const std::string& sql, const std::vector<VALUE>& params,
                               std::vector<ROW>* rows, std::string& error)
{
    if (m_conn == nullptr) {
        error = "the journal " + Shown() + " is not connected";
        return false;
    }
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const auto& param : params) {
        if (const auto* number = std::get_if<int64_t>(&param)) {
            texts.push_back(std::to_string(*number));
        } else {
            texts.push_back(std::get<std::string>(param));
        }
    }
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const auto& text : texts) {
        values.push_back(text.c_str());
    }
    PGresult* result = PQexecParams(m_conn, sql.c_str(), int(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        error = "journal " + Shown() + ": " + FirstLine(PQresultErrorMessage(result));
        if (result == nullptr) {
            error = "journal " + Shown() + ": " + FirstLine(PQerrorMessage(m_conn));
        }
        PQclear(result);
        return false;
    }
    if (rows != nullptr && status == PGRES_TUPLES_OK) {
        const int count = PQntuples(result);
        const int columns = PQnfields(result);
        for (int r = 0; r < count; ++r) {
            ROW row;
            for (int c = 0; c < columns; ++c) {
                row.emplace_back(PQgetvalue(result, r, c), size_t(PQgetlength(result, r, c)));
            }
            rows->push_back(std::move(row));
        }
    }
    PQclear(result);
    return true;
}
