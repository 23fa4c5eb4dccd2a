// moravel-cli push and history with the journal, against moravel-devsim on
// loopback, for the station's SQLite journal and a PostgreSQL server alike: the
// run read back by history, --failed-in, the reports, the summary line, and no
// form of the password anywhere in what the journal keeps.
#include "CEncryptFactory.h"
#include "CProfileWriter.h"
#include "CRunReport.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "Fleet.h"
#include "PostgresServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Password given to every camera in the fleet and to each push; PasswordForms derives from it each
// encoding that is then searched for in what the journal keeps.
const char* const JOURNAL_PASSWORD = "Kq9-known!pw";

std::string ReadBytes(const std::filesystem::path& path)
{
    // Binary mode with stream-buffer iterators reads the file byte for byte, CR LF and marker
    // bytes included; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string JournalDigest(const std::string& data, const EVP_MD* md)
{
    // EVP_MAX_MD_SIZE fits any digest; size receives the real length (16 bytes for MD5, 20 for
    // SHA-1), and the returned string holds raw bytes, not hex.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), size);
}

std::string JournalHex(const std::string& bytes, bool upper)
{
    std::string text;
    char pair[3];
    for (unsigned char c : bytes) {
        // Each byte becomes two hex digits, and pair holds both plus the terminator snprintf
        // writes; byte 0x0a gives "0a", or "0A" when upper is set.
        std::snprintf(pair, sizeof(pair), upper ? "%02X" : "%02x", c);
        text += pair;
    }
    return text;
}

std::string JournalBase64(const std::string& bytes)
{
    // Base64 needs 4 characters for each started group of 3 bytes, plus 1 for the NUL
    // EVP_EncodeBlock appends; 7 bytes give 4 * 3 + 1 = 13. The resize to the returned count drops
    // that NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

// Every form of the password a login may put on the wire: clear, its MD5
// (text and bytes), the salted SHA-1 of the digest logins, the XOR-ciphered
// field, and base64 of each.
std::vector<std::pair<std::string, std::string>>
PasswordForms(uint32_t nonce, const std::vector<unsigned char>& key)
{
    const std::string md5 = JournalDigest(JOURNAL_PASSWORD, EVP_md5());
    char salt[16];
    // The nonce is printed as eight zero-padded decimal digits, so 4711 gives "00004711".
    std::snprintf(salt, sizeof(salt), "%08d", int(nonce));
    // The salted form is SHA-1 over the lower-case MD5 hex text followed by those eight digits.
    const std::string salted = JournalDigest(JournalHex(md5, false) + salt, EVP_sha1());
    std::vector<unsigned char> field(JOURNAL_PASSWORD,
                                     JOURNAL_PASSWORD + std::strlen(JOURNAL_PASSWORD));
    // The field is ciphered in place with the same key the XOR camera is given, which yields the
    // bytes such a login would send.
    EncryptByType(field, key, ENCRYPT_TYPE_XOR);
    const std::string xored(field.begin(), field.end());
    std::vector<std::pair<std::string, std::string>> forms = {
        {"clear", JOURNAL_PASSWORD},
        {"MD5 text", JournalHex(md5, false)},
        {"MD5 TEXT", JournalHex(md5, true)},
        {"MD5 bytes", md5},
        {"salted SHA-1", salted},
        {"salted SHA-1 text", JournalHex(salted, false)},
        {"XOR field", xored},
    };
    // plain is fixed before the loop, so only the seven plain forms get a base64 twin, not the
    // entries the loop appends; the result has 14 forms.
    const size_t plain = forms.size();
    for (size_t i = 0; i < plain; ++i) {
        forms.push_back({"base64 of " + forms[i].first, JournalBase64(forms[i].second)});
    }
    return forms;
}

// Each test runs once per store: false keeps the journal in an SQLite file in the test's folder,
// true in a database of its own on a shared PostgreSQL server.
class CliJournalTest : public ::testing::TestWithParam<bool> // true: PostgreSQL
{
protected:
    void SetUp() override
    {
        if (GetParam()) {
            std::string why;
            m_server = PostgresServer::Shared(why);
            if (m_server == nullptr) {
                GTEST_SKIP() << "PostgreSQL server cannot start here: " << why;
            }
            std::string error;
            // One database per test, also when one process runs them all.
            static int made = 0;
            const std::string name =
                "cli_" + std::to_string(getpid()) + "_" + std::to_string(++made);
            ASSERT_TRUE(m_server->CreateDatabase(name, m_url, error)) << error;
        } else {
            m_url = "sqlite:" + (m_dir.Path() / "journal.sqlite").string();
        }
        // Six cameras, each with a different login: plain, loginEncrypt 1 and 2 with the nonce,
        // and an XOR-ciphered field whose key matches the one PasswordForms uses. The fifth
        // rejects the password and the sixth answers status 500, so those two are the failed
        // devices in every run.
        const json cameras = {
            {{"mac", MACS[0]}, {"password", JOURNAL_PASSWORD}},
            {{"mac", MACS[1]},
             {"password", JOURNAL_PASSWORD},
             {"loginEncrypt", 1},
             {"loginNonce", NONCE}},
            {{"mac", MACS[2]},
             {"password", JOURNAL_PASSWORD},
             {"loginEncrypt", 2},
             {"loginNonce", NONCE}},
            {{"mac", MACS[3]},
             {"password", JOURNAL_PASSWORD},
             {"encryptType", ENCRYPT_TYPE_XOR},
             {"encryptParam", "a5005aff"}},
            {{"mac", MACS[4]}, {"fault", "wrong-password"}},
            {{"mac", MACS[5]}, {"password", JOURNAL_PASSWORD}, {"fault", "status:500"}},
        };
        const auto fleet = WriteFleet(m_dir.Path() / "fleet.json", cameras, {"", "127.3.7"});
        std::filesystem::create_directory(m_dir.Path() / "record");
        m_devsim = std::make_unique<DevsimProcess>(m_dir.Path() / "record");
        std::string error;
        ASSERT_TRUE(m_devsim->Start({"--fleet", fleet.string(), "--search", "127.3.7.1:0"}, error))
            << error;
        // The profile has customer ACME and one product type; the CSV checks expect those names,
        // along with the file name sample.fac.
        CProfileWriter writer;
        writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
        writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
        ASSERT_TRUE(writer.WriteFile((m_dir.Path() / "sample.fac").string(), error)) << error;
    }

    CLI_RUN Cli(const std::string& arguments)
    {
        // XDG_STATE_HOME inside the test folder keeps the station's own journal there, at
        // state/moravel/journal.sqlite, which the fallback test reads. MORAVEL_STATION sets the
        // station name line-9 that the reports and history show.
        return RunCli(m_dir.Path(), arguments,
                      "XDG_STATE_HOME=" + ShellQuoted((m_dir.Path() / "state").string()) +
                          " MORAVEL_STATION=line-9");
    }

    std::string Push(const std::string& arguments)
    {
        // Every push carries the password, the simulator's search address as target and the
        // journal URL under test; callers append which devices to select and which outputs to
        // write.
        return "push --profile sample.fac --password " + std::string(JOURNAL_PASSWORD) +
               " --target " + m_devsim->SearchAddress() + " --journal " + m_url + " " + arguments;
    }

    // Everything the journal keeps, as bytes.
    std::string JournalBytes()
    {
        std::string bytes;
        // For PostgreSQL the whole data directory of the server is read; for SQLite only the files
        // whose names start with journal.sqlite, so side files sharing that prefix count too.
        const std::filesystem::path root = GetParam() ? m_server->DataDirectory() : m_dir.Path();
        // A server shared with other tests changes its files meanwhile.
        std::error_code ec;
        // The error_code overloads keep a file that vanishes mid-walk from throwing; the walk
        // simply stops at the first error.
        for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (it->is_regular_file(ec) && (GetParam() || name.rfind("journal.sqlite", 0) == 0)) {
                bytes += ReadBytes(it->path());
            }
        }
        return bytes;
    }

    static constexpr const char* MACS[] = {"00:1A:2B:37:00:01", "00:1A:2B:37:00:02",
                                           "00:1A:2B:37:00:03", "00:1A:2B:37:00:04",
                                           "00:1A:2B:37:00:05", "00:1A:2B:37:00:06"};
    // Serves both as the loginNonce of the second and third cameras and as the salt PasswordForms
    // rebuilds.
    static constexpr int NONCE = 4711;

    TempDir m_dir;
    PostgresServer* m_server = nullptr;
    std::string m_url;
    std::unique_ptr<DevsimProcess> m_devsim;
};

std::set<std::string> RowMacs(const json& rows)
{
    std::set<std::string> macs;
    for (const auto& row : rows) {
        // A row without "mac" adds an empty string to the set.
        macs.insert(row.value("mac", ""));
    }
    return macs;
}

// Splits CSV text as a spreadsheet reads it (quoted fields, CR LF rows).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text)
{
    // Starts with one open row. Outside quotes a comma ends a field, and CR LF ends the field and
    // the row and opens the next one. Inside quotes a doubled quote is a literal quote, and commas
    // and line ends are kept. "a,\"b,c\"\r\n" gives one row {"a", "b,c"}, because pop_back drops
    // the empty row opened after the final CR LF.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    rows.pop_back(); // after the last row's line end
    return rows;
}

TEST_P(CliJournalTest, RunIsRecordedReportedAndRetriedOnlyOnTheFailedDevices)
{
    // The wrong-password camera and the status-500 camera, expected to fail in both the first run
    // and the retry.
    const std::set<std::string> failed = {MACS[4], MACS[5]};

    // The first run: every camera, two of them failing, with a CSV report.
    CLI_RUN first = Cli(Push("--all --expect 6 --json --report first.csv"));
    // Status 1 means the run finished but some devices failed; the summary counts 4 successes, one
    // generic failure and one rejected password.
    ASSERT_EQ(first.status, 1) << first.err;
    EXPECT_NE(first.err.find("6 devices: 4 Success!, 1 Failed!, 1 Username or password wrong!"),
              std::string::npos)
        << first.err;
    // RunCli's standard error is not a terminal, so no progress text ending in " done" may appear.
    EXPECT_EQ(first.err.find(" done"), std::string::npos) << "progress only on a terminal";
    const json pushed = json::parse(first.out);
    ASSERT_EQ(pushed.size(), 6u);
    for (const auto& row : pushed) {
        EXPECT_TRUE(row.contains("reason") && row.contains("durationMs")) << row.dump();
    }

    // The CSV report: a header row of the columns, one row per device,
    // the same values as the JSON rows.
    std::string csv = ReadBytes(m_dir.Path() / "first.csv");
    // The report starts with three marker bytes, which are cut off before parsing.
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 marked for spreadsheets";
    const auto table = ParseCsv(csv.substr(3));
    // Seven rows: the header plus one per device.
    ASSERT_EQ(table.size(), 7u) << csv;
    EXPECT_EQ(table[0], CRunReport::Columns());
    std::set<std::string> csvMacs;
    // Maps a column name to its index in CRunReport::Columns(); a name not listed gives
    // columns.size(), which is past the end of every row.
    const auto column = [&](const std::string& name) {
        const auto& columns = CRunReport::Columns();
        return size_t(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    for (size_t r = 1; r < table.size(); ++r) {
        ASSERT_EQ(table[r].size(), table[0].size()) << "row " << r;
        csvMacs.insert(table[r][column("mac")]);
        EXPECT_EQ(table[r][column("station")], "line-9");
        EXPECT_EQ(table[r][column("profileFile")], "sample.fac");
        EXPECT_EQ(table[r][column("profileSha256")].size(), 64u);
        EXPECT_EQ(table[r][column("customer")], "ACME");
        EXPECT_EQ(table[r][column("userName")], "admin");
        // A row counts as success exactly when its code is "0", and exactly the devices outside
        // failed succeed.
        const bool success = table[r][column("result")] == "Success!";
        EXPECT_EQ(success, table[r][column("code")] == "0");
        EXPECT_EQ(success, !failed.count(table[r][column("mac")])) << table[r][column("mac")];
    }
    EXPECT_EQ(csvMacs, RowMacs(pushed));

    // history reads the same run back.
    CLI_RUN runs = Cli("history --json --journal " + m_url);
    ASSERT_EQ(runs.status, 0) << runs.err;
    const json runRows = json::parse(runs.out);
    ASSERT_EQ(runRows.size(), 1u);
    EXPECT_EQ(runRows[0].value("devices", 0), 6);
    EXPECT_EQ(runRows[0].value("successes", 0), 4);
    EXPECT_EQ(runRows[0].value("outcome", ""), "finished");
    EXPECT_EQ(runRows[0].value("kind", ""), "push");
    EXPECT_EQ(runRows[0].value("station", ""), "line-9");
    // The run id history reports must be the runId the CSV rows carry.
    EXPECT_EQ(std::to_string(runRows[0].value("id", 0)), table[1][column("runId")]);

    struct HISTORY_CASE
    {
        const char* arguments;
        std::set<std::string> macs;
    };
    // --mac accepts a MAC without separators, or with dashes and lower case. A --since date in the
    // future filters out every row, so that case expects an empty set while the status stays 0.
    const HISTORY_CASE cases[] = {
        {"--run last", RowMacs(pushed)},
        {"--run last --failed", failed},
        {"--mac 001a2b370005", {MACS[4]}},
        {"--mac 00-1a-2b-37-00-01 --since 2000-01-01", {MACS[0]}},
        {"--run last --since 2999-01-01", {}},
    };
    for (const auto& c : cases) {
        CLI_RUN history = Cli(std::string("history --json --journal ") + m_url + " " + c.arguments);
        ASSERT_EQ(history.status, 0) << c.arguments << "\n" << history.err;
        EXPECT_EQ(RowMacs(json::parse(history.out)), c.macs) << c.arguments;
    }
    // A run the journal does not hold is an error, as for --failed-in.
    CLI_RUN unknown = Cli("history --run 999 --journal " + m_url);
    EXPECT_EQ(unknown.status, 2) << unknown.err;
    EXPECT_EQ(unknown.err, "moravel-cli: the journal has no run 999\n");
    EXPECT_EQ(unknown.out, "");
    CLI_RUN historyCsv = Cli("history --csv --run last --failed --journal " + m_url);
    // Three CSV rows: the header plus the two failed devices of the last run.
    EXPECT_EQ(ParseCsv(historyCsv.out).size(), 3u) << historyCsv.out;

    // The retry: exactly the failed devices, with a JSON report.
    CLI_RUN retry = Cli(Push("--failed-in last --json --report retry.json"));
    EXPECT_EQ(retry.status, 1) << retry.err;
    EXPECT_EQ(RowMacs(json::parse(retry.out)), failed);
    const json report = json::parse(ReadBytes(m_dir.Path() / "retry.json"));
    EXPECT_EQ(RowMacs(report), failed);
    for (const auto& row : report) {
        for (const auto& key : CRunReport::Columns()) {
            EXPECT_TRUE(row.contains(key)) << key;
        }
    }
    CLI_RUN lastRuns = Cli("history --json --journal " + m_url);
    ASSERT_EQ(json::parse(lastRuns.out).size(), 2u);
    // History lists the newest run first, so entry 0 is the retry, with its two devices.
    EXPECT_EQ(json::parse(lastRuns.out)[0].value("devices", 0), 2) << "the retry is the latest";

    // Nothing the journal keeps holds the password in any login form.
    const std::string kept = JournalBytes() + ReadBytes(m_dir.Path() / "first.csv") +
                             ReadBytes(m_dir.Path() / "retry.json");
    // The key bytes are the same ones given to the fourth camera as encryptParam, so the XOR form
    // matches what that login carries.
    for (const auto& [form, bytes] : PasswordForms(NONCE, {0xa5, 0x00, 0x5a, 0xff})) {
        EXPECT_EQ(kept.find(bytes), std::string::npos) << "the password's " << form;
    }
}

// A report that could not be written is refused before the search: no
// device is configured and no run recorded for nothing.
TEST_P(CliJournalTest, UnwritableReportIsRefusedBeforeTheSearch)
{
    const std::string mac = MACS[0];
    CLI_RUN reported = Cli(Push("--mac " + mac + " --report done.csv"));
    ASSERT_EQ(reported.status, 0) << reported.err;
    // Counts the connect events the simulator recorded; the same count before and after the
    // refused pushes shows that none of them reached a device.
    const auto connects = [this] {
        size_t count = 0;
        for (const auto& event : m_devsim->Events()) {
            count += event.value("event", "") == "connect" ? 1 : 0;
        }
        return count;
    };
    const size_t before = connects();
    // Three reports that cannot be written: a folder that does not exist, a .txt name, and a path
    // under the regular file sample.fac.
    for (const char* report : {"missing/done.csv", "done.txt", "sample.fac/done.json"}) {
        SCOPED_TRACE(report);
        CLI_RUN unreported = Cli(Push("--mac " + mac + " --report " + report));
        EXPECT_EQ(unreported.status, 2) << unreported.err;
        EXPECT_NE(unreported.err.find(report), std::string::npos) << unreported.err;
        EXPECT_EQ(unreported.out, "");
    }
    EXPECT_EQ(connects(), before) << "a device was contacted";
    CLI_RUN runs = Cli("history --json --journal " + m_url);
    // Only the first push is recorded; the refused ones leave no run behind.
    EXPECT_EQ(json::parse(runs.out).size(), 1u) << runs.out;
}

// The name generator appends Sqlite or Postgres to each test name.
INSTANTIATE_TEST_SUITE_P(Stores, CliJournalTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "Sqlite"; });

// A journal that cannot be written: the run goes on, one warning, the records
// in the station's own journal.
using CliJournalFallbackTest = CliJournalTest;

TEST_P(CliJournalFallbackTest, DeadPostgresUriWarnsOnceAndTheRunIsInTheLocalJournal)
{
    // Replaces the URL from SetUp with a PostgreSQL URL on port 1 of loopback, which the journal
    // cannot be written to.
    m_url = "postgresql://moravel@127.0.0.1:1/none";
    CLI_RUN run = Cli(Push("--all --expect 6 --json"));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(json::parse(run.out).size(), 6u) << "the run went on";
    size_t warnings = 0;
    // Counts each occurrence of the warning text; at moves one past each match so the next search
    // goes on from there.
    for (size_t at = 0; (at = run.err.find("cannot be written", at)) != std::string::npos; ++at) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << run.err;

    // The fallback journal is the station's own, under the XDG_STATE_HOME that Cli sets.
    const std::string local = "sqlite:" + (m_dir.Path() / "state/moravel/journal.sqlite").string();
    CLI_RUN history = Cli("history --json --run last --journal " + local);
    ASSERT_EQ(history.status, 0) << history.err;
    const json rows = json::parse(history.out);
    EXPECT_EQ(RowMacs(rows), RowMacs(json::parse(run.out)));
    for (const auto& row : rows) {
        const bool failed = row.value("mac", "") == MACS[4] || row.value("mac", "") == MACS[5];
        EXPECT_EQ(row.value("code", 0) != 0, failed) << row.dump();
    }
}

// Only the SQLite parameter is run, because the test replaces m_url anyway; a PostgreSQL instance
// would start a server the test never uses.
INSTANTIATE_TEST_SUITE_P(Local, CliJournalFallbackTest, ::testing::Values(false),
                         [](const auto&) { return "Sqlite"; });

TEST(CliJournal, UnreadableJournalForFailedInOrHistoryIsStatus2)
{
    TempDir dir;
    // blocker is a regular file, so a journal path under it cannot be opened or created.
    std::ofstream(dir.Path() / "blocker") << "x";
    CProfileWriter writer;
    writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
    writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
    std::string error;
    ASSERT_TRUE(writer.WriteFile((dir.Path() / "sample.fac").string(), error)) << error;
    const std::string unreadable = "sqlite:" + (dir.Path() / "blocker" / "j.sqlite").string();
    // All four must end with status 2 and no standard output: a journal under the file,
    // --failed-in 12 on a journal that does not exist yet, history on the same unreadable path,
    // and history on the dead PostgreSQL URL.
    const std::string commands[] = {
        "push --profile sample.fac --failed-in last --journal " + unreadable,
        "push --profile sample.fac --failed-in 12 --journal sqlite:" +
            (dir.Path() / "empty.sqlite").string(),
        "history --journal " + unreadable,
        "history --journal postgresql://moravel@127.0.0.1:1/none",
    };
    for (const auto& arguments : commands) {
        const CLI_RUN run = RunCli(dir.Path(), arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
    }
}

// A station that never recorded a run has no journal yet: history lists no
// runs and succeeds, a run asked for by id is not there, and reading creates
// nothing.
TEST(CliJournal, StationWithoutJournalHasNoRuns)
{
    TempDir dir;
    CProfileWriter writer;
    writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
    writer.AddProductType("IPC-A", "[IPCamera-Config-File]\r\nModel=A\r\n");
    std::string error;
    ASSERT_TRUE(writer.WriteFile((dir.Path() / "sample.fac").string(), error)) << error;
    const std::string missing = " --journal sqlite:" + (dir.Path() / "missing.sqlite").string();
    const std::string typo = " --journal sqlite:" + (dir.Path() / "typo" / "j.sqlite").string();
    struct Case
    {
        std::string arguments;
        int status;
        const char* out;
    };
    // missing.sqlite is a file that does not exist, and typo names a folder that does not exist.
    // Listing runs succeeds with empty output, or "[]" with --json. Asking for a particular run,
    // or retrying a run's failures, ends with status 2 and the "has no run" message.
    const Case cases[] = {
        {"history" + missing, 0, ""},
        {"history --json" + missing, 0, "[]\n"},
        {"history --csv" + missing, 0, ""},
        {"history --mac 00:1a:2b:37:00:01 --json" + typo, 0, "[]\n"},
        {"history --run last" + missing, 2, ""},
        {"history --run 7 --json" + typo, 2, ""},
        {"push --profile sample.fac --failed-in 3" + missing, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CLI_RUN run = RunCli(dir.Path(), c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        const std::string& err = run.err;
        EXPECT_EQ(err.empty(), c.status == 0) << err;
        if (c.status != 0) {
            EXPECT_EQ(err.rfind("moravel-cli: the journal has no run ", 0), 0u) << err;
        }
    }
    // Reading must not create the journal file or the folder named in its path.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "typo"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "missing.sqlite"));
}

} // namespace
