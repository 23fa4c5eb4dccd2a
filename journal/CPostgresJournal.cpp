/*
 * Runs the SQL journal's statements on a PostgreSQL server through libpq, with every wait bounded.
 * Connect drives a non-blocking handshake, and Execute sends one parameterised statement, flushes
 * it and collects all its results. Both wait only through WaitSocket, against a single deadline
 * set from m_limit when they start. A connection that breaks or runs out of time is closed through
 * Disconnect, which leaves m_conn null, so Execute refuses until a later Connect opens a new one.
 * Schema creation is serialised between stations by a lock held for the length of a transaction.
 */
#include "CPostgresJournal.h"

#include "CJournalLocation.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Any fixed number: the key of the lock that orders schema creation.
constexpr const char* SCHEMA_LOCK_KEY = "7438190211";

// Keeps only the first line of a libpq message, which may span several; a null message gives an
// empty text.
std::string FirstLine(const char* message)
{
    std::string text = message ? message : "";
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

} // namespace

CPostgresJournal::CPostgresJournal(std::string uri, std::chrono::milliseconds limit)
    : m_uri(std::move(uri)), m_limit(limit)
{}

CPostgresJournal::~CPostgresJournal()
{
    Disconnect();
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
    // Every wait is ours and bounded: a server that does not answer, or one
    // whose processes are stopped while the kernel still takes the bytes,
    // must never hold the records (and the program's end) for longer than
    // the limit. The keywords before dbname are defaults the URI may
    // override.
    const char* keys[] = {"tcp_user_timeout", "keepalives", "dbname", "options", nullptr};
    // With expand_dbname set to 1 in the call below, the URI in dbname is expanded and its own
    // settings override the keywords listed before it, so tcp_user_timeout (20000 ms), keepalives
    // and the statement_timeout option are only defaults.
    const char* values[] = {"20000", "1", m_uri.c_str(), "-c statement_timeout=15000", nullptr};
    const auto deadline = Clock::now() + m_limit;
    pg_conn* conn = PQconnectStartParams(keys, values, 1);
    if (conn == nullptr) {
        error = "cannot connect to " + Shown() + ": out of memory";
        return false;
    }
    // libpq's polling protocol starts as though the last poll asked for writing, so the first wait
    // is for a writable socket; each PQconnectPoll then says which direction to wait for next.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(conn) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        const int ready = WaitSocket(conn, polling == PGRES_POLLING_READING, deadline);
        // The whole handshake shares one deadline: with a limit of 5000 ms, all its round trips
        // together still end at 5000 ms, and a timeout or poll error frees the half-made
        // connection.
        if (ready <= 0) {
            error = "cannot connect to " + Shown() + ": " +
                    (ready == 0 ? "no answer within " + LimitText() : std::string("poll failed"));
            PQfinish(conn);
            return false;
        }
        polling = PQconnectPoll(conn);
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        error = "cannot connect to " + Shown() + ": " + FirstLine(PQerrorMessage(conn));
        PQfinish(conn);
        return false;
    }
    // Sends never block either, so that even closing cannot hang.
    PQsetnonblocking(conn, 1);
    // m_conn must be set before Execute, which refuses without it; a failing SET makes Execute
    // disconnect, so the return value reports whether the connection survived it.
    m_conn = conn;
    std::string ignored;
    Execute("SET client_min_messages = warning", {}, nullptr, ignored);
    return m_conn != nullptr;
}

int CPostgresJournal::WaitSocket(pg_conn* conn, bool forReading, Clock::time_point deadline)
{
    const int socket = PQsocket(conn);
    if (socket < 0) {
        return -1;
    }
    for (;;) {
        // Rounded up, so that 0.4 ms left waits 1 ms instead of a zero-timeout poll spinning until
        // the deadline; an EINTR goes round again with only the time still left.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return 0;
        }
        pollfd entry{socket, short(forReading ? POLLIN : POLLOUT), 0};
        const int ready = poll(&entry, 1, int(std::min<int64_t>(left, INT_MAX)));
        if (ready > 0) {
            return 1;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
    }
}

std::string CPostgresJournal::LimitText() const
{
    return std::to_string(m_limit.count()) + " ms";
}

void CPostgresJournal::Disconnect()
{
    if (m_conn != nullptr) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    ForgetOpen();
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
        // Integers go as decimal text and strings as they are; every parameter reaches libpq as
        // text, with no type given.
        if (const auto* number = std::get_if<int64_t>(&param)) {
            texts.push_back(std::to_string(*number));
        } else {
            texts.push_back(std::get<std::string>(param));
        }
    }
    // Built only after texts is complete, so these c_str pointers stay valid for the call below.
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const auto& text : texts) {
        values.push_back(text.c_str());
    }
    // A connection that fails or runs out of time is given up: its state is
    // unknown, and the next write starts on a new one.
    auto lost = [&](const std::string& why) {
        error = "journal " + Shown() + ": " + why;
        Disconnect();
        return false;
    };
    // One deadline covers sending, flushing and every result of this statement.
    const auto deadline = Clock::now() + m_limit;
    if (PQsendQueryParams(m_conn, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr,
                          nullptr, 0) == 0) {
        return lost(FirstLine(PQerrorMessage(m_conn)));
    }
    for (;;) {
        // PQflush returns 1 while part of the query is still queued; input is consumed between
        // waits so that the server's replies do not fill the socket and stall both sides.
        const int flushed = PQflush(m_conn);
        if (flushed == 0) {
            break;
        }
        if (flushed < 0) {
            return lost(FirstLine(PQerrorMessage(m_conn)));
        }
        const int ready = WaitSocket(m_conn, false, deadline);
        if (ready <= 0) {
            return lost(ready == 0 ? "no answer within " + LimitText() : "poll failed");
        }
        if (PQconsumeInput(m_conn) == 0) {
            return lost(FirstLine(PQerrorMessage(m_conn)));
        }
    }
    std::string failure;
    bool failed = false;
    // Results are drained until libpq returns null, which the connection needs before it takes
    // another query; only the first failing result's message is kept.
    for (;;) {
        while (PQisBusy(m_conn) == 0) {
            PGresult* result = PQgetResult(m_conn);
            if (result == nullptr) {
                if (failed) {
                    error = "journal " + Shown() + ": " + failure;
                    // A statement the server rejected leaves the connection open, so the caller
                    // can still send ROLLBACK; only a connection whose status went bad is closed.
                    if (PQstatus(m_conn) != CONNECTION_OK) {
                        Disconnect();
                    }
                    return false;
                }
                return true;
            }
            const ExecStatusType status = PQresultStatus(result);
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                if (!failed) {
                    failure = FirstLine(PQresultErrorMessage(result));
                }
                failed = true;
            } else if (rows != nullptr && status == PGRES_TUPLES_OK) {
                const int count = PQntuples(result);
                const int columns = PQnfields(result);
                for (int r = 0; r < count; ++r) {
                    ROW row;
                    for (int c = 0; c < columns; ++c) {
                        // Each value is copied with its length; libpq returns a SQL NULL as an
                        // empty text, so MAX over an empty table reads as "".
                        row.emplace_back(PQgetvalue(result, r, c),
                                         size_t(PQgetlength(result, r, c)));
                    }
                    rows->push_back(std::move(row));
                }
            }
            PQclear(result);
        }
        const int ready = WaitSocket(m_conn, true, deadline);
        if (ready <= 0) {
            return lost(ready == 0 ? "no answer within " + LimitText() : "poll failed");
        }
        if (PQconsumeInput(m_conn) == 0) {
            return lost(FirstLine(PQerrorMessage(m_conn)));
        }
    }
}

bool CPostgresJournal::HasTable(const std::string& name, bool& exists, std::string& error)
{
    std::vector<ROW> rows;
    // to_regclass yields NULL for a missing table, so the boolean comes back as "t" or "f"; a
    // query that returned no row counts as a failure.
    if (!Execute("SELECT to_regclass($1) IS NOT NULL", {name}, &rows, error) || rows.empty()) {
        return false;
    }
    exists = rows[0][0] == "t";
    return true;
}
