#pragma once

#include "CSqlJournal.h"

#include <chrono>
#include <string>

struct pg_conn;

// A factory's shared journal on a PostgreSQL server, chosen by a connection
// URI; every station writes into the same tables. Every wait on the server
// (the connection, each statement) ends by its limit, whatever the server or
// the network do; a connection that fails or runs out of time is closed.
class CPostgresJournal : public CSqlJournal
{
public:
    static constexpr std::chrono::milliseconds DEFAULT_LIMIT{5000};

    explicit CPostgresJournal(std::string uri, std::chrono::milliseconds limit = DEFAULT_LIMIT);
    ~CPostgresJournal() override;
    CPostgresJournal(const CPostgresJournal&) = delete;
    CPostgresJournal& operator=(const CPostgresJournal&) = delete;

protected:
    bool Connect(bool write, std::string& error) override;
    std::string KeyColumnType() const override;
    bool BeginSchemaTransaction(std::string& error) override;
    bool HasTable(const std::string& name, bool& exists, std::string& error) override;
    bool Execute(const std::string& sql, const std::vector<VALUE>& params, std::vector<ROW>* rows,
                 std::string& error) override;

private:
    using Clock = std::chrono::steady_clock;

    // The URI without a password, for messages.
    std::string Shown() const;
    std::string LimitText() const;
    // 1 when the connection's socket is ready, 0 when deadline passed first,
    // -1 on an error.
    static int WaitSocket(pg_conn* conn, bool forReading, Clock::time_point deadline);
    void Disconnect();

    std::string m_uri;
    std::chrono::milliseconds m_limit;
    pg_conn* m_conn = nullptr;
};
