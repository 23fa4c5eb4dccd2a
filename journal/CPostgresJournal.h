#pragma once

#include "CSqlJournal.h"

#include <string>

struct pg_conn;

// A factory's shared journal on a PostgreSQL server, chosen by a connection
// URI; every station writes into the same tables.
class CPostgresJournal : public CSqlJournal
{
public:
    explicit CPostgresJournal(std::string uri);
    ~CPostgresJournal() override;
    CPostgresJournal(const CPostgresJournal&) = delete;
    CPostgresJournal& operator=(const CPostgresJournal&) = delete;

protected:
    bool Connect(bool write, std::string& error) override;
    std::string KeyColumnType() const override;
    bool BeginSchemaTransaction(std::string& error) override;
    bool Execute(const std::string& sql, const std::vector<VALUE>& params, std::vector<ROW>* rows,
                 std::string& error) override;

private:
    // The URI without a password, for messages.
    std::string Shown() const;

    std::string m_uri;
    pg_conn* m_conn = nullptr;
};
