// A push in every login form and cipher with a known password, then a search
// of everything the tool wrote (standard output, standard error with traces
// on, the log file) for the password in any form it takes on the way.
#include "CEncryptFactory.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "Fleet.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Given to every camera and to the password files; each text searched for below is derived from
// it.
const std::string PASSWORD = "Lq7vXo2k";

// Each byte becomes two hex digits in its own three-char buffer (two digits plus the terminator),
// e.g. 0xAB gives "AB" or "ab".
std::string Hex(const std::vector<unsigned char>& bytes, bool upper)
{
    std::string text;
    char pair[3];
    for (unsigned char b : bytes) {
        std::snprintf(pair, sizeof(pair), upper ? "%02X" : "%02x", b);
        text += pair;
    }
    return text;
}

// Sized at four characters per three bytes, rounded up, plus one for the terminator
// EVP_EncodeBlock writes. For a 16-byte MD5 that is 24 + 1; the resize to the returned 24 drops
// the terminator.
std::string Base64(const std::vector<unsigned char>& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

// The buffer starts at the largest digest size and is cut to the length EVP_Digest reports: 16
// bytes for MD5, 20 for SHA-1.
std::vector<unsigned char> Digest(const EVP_MD* md, const std::string& text)
{
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &size, md, nullptr);
    out.resize(size);
    return out;
}

// A field of the login request: the bytes, zero-padded to 32.
std::vector<unsigned char> Field(std::vector<unsigned char> bytes)
{
    // Pads with zero bytes or cuts to 32; a 20-byte SHA-1 gains 12 zeros.
    bytes.resize(32, 0);
    return bytes;
}

struct FORM
{
    const char* mac;
    json settings; // login form and cipher of the camera
};

// Every form the password may take for these cameras, in every encoding a
// line could show it in.
std::vector<std::string> Forbidden(const std::vector<FORM>& forms)
{
    // The plain password and its MD5, in upper hex, lower hex and Base64, are forbidden for every
    // camera.
    std::vector<std::string> texts = {PASSWORD};
    const auto md5 = Digest(EVP_md5(), PASSWORD);
    const std::string md5Upper = Hex(md5, true);
    texts.push_back(md5Upper);
    texts.push_back(Hex(md5, false));
    texts.push_back(Base64(md5));
    for (const auto& form : forms) {
        const json& s = form.settings;
        // For a login form without a cipher, the list also covers SHA-1 of the upper-case MD5 hex
        // followed by the nonce as eight decimal digits. It adds that digest in hex, in Base64,
        // and as a zero-padded 32-byte field.
        if (s.value("loginEncrypt", 0) != 0 && s.value("encryptType", 0) == 0) {
            char nonce[16];
            // The nonce 4711 is written "00004711"; 16 chars hold eight digits and the terminator.
            std::snprintf(nonce, sizeof(nonce), "%08d", s.value("loginNonce", 0));
            const auto sha = Digest(EVP_sha1(), md5Upper + nonce);
            texts.push_back(Hex(sha, true));
            texts.push_back(Hex(sha, false));
            texts.push_back(Base64(sha));
            texts.push_back(Base64(Field(sha)));
        }
        if (s.value("encryptType", 0) != 0) {
            const std::string param = s.value("encryptParam", "00000000");
            std::vector<unsigned char> key;
            // The key is the first eight hex characters of encryptParam, read two at a time:
            // "a5005aff" gives bytes a5 00 5a ff.
            for (size_t i = 0; i < 8; i += 2) {
                key.push_back(
                    static_cast<unsigned char>(std::stoi(param.substr(i, 2), nullptr, 16)));
            }
            std::vector<unsigned char> field =
                Field(std::vector<unsigned char>(PASSWORD.begin(), PASSWORD.end()));
            // Enciphers the zero-padded 32-byte password field in place, then forbids the result
            // as hex and Base64, and as raw bytes as long as the password.
            EncryptByType(field, key, s.value("encryptType", 0));
            texts.push_back(Hex(field, true));
            texts.push_back(Hex(field, false));
            texts.push_back(Base64(field));
            texts.push_back(std::string(field.begin(), field.begin() + long(PASSWORD.size())));
        }
    }
    // The plain password as a padded field in Base64 is forbidden whatever the camera's form.
    texts.push_back(Base64(Field(std::vector<unsigned char>(PASSWORD.begin(), PASSWORD.end()))));
    return texts;
}

// Returns the permission bits, or -1 when stat fails, so a missing path never equals 0600 or 0700.
int Mode(const std::filesystem::path& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST(CliSecrets, NoFormOfThePasswordInOutputErrorsTracesOrLog)
{
    // 127.3.17.0/24 belongs to this test.
    const std::vector<FORM> forms = {
        {"00:1a:2b:31:70:01", json::object()},
        {"00:1a:2b:31:70:02", {{"loginEncrypt", 1}, {"loginNonce", 4711}}},
        {"00:1a:2b:31:70:03", {{"loginEncrypt", 2}, {"loginNonce", 123456}}},
        {"00:1a:2b:31:70:04", {{"loginEncrypt", 2}, {"loginNonce", 99}, {"dataEncryption", 1}}},
        {"00:1a:2b:31:70:05", {{"encryptType", 0x10000}, {"encryptParam", "a5005aff"}}},
        {"00:1a:2b:31:70:06",
         {{"encryptType", 0x10000},
          {"encryptParam", "13579bdf"},
          {"loginEncrypt", 1},
          {"loginNonce", 5}}},
        {"00:1a:2b:31:70:07", {{"softwareVer", "3.4.2"}}},
    };
    TempDir dir;
    json cameras = json::array();
    for (const auto& form : forms) {
        // The camera's form settings, plus its MAC and the shared password, make its fleet entry.
        json camera = form.settings;
        camera["mac"] = form.mac;
        camera["password"] = PASSWORD;
        cameras.push_back(camera);
    }
    const auto fleet = WriteFleet(dir.Path() / "fleet.json", cameras, {"", "127.3.17"});
    std::filesystem::create_directory(dir.Path() / "record");
    DevsimProcess devsim(dir.Path() / "record");
    std::string error;
    ASSERT_TRUE(devsim.Start({"--fleet", fleet.string(), "--search", "127.3.17.1:0"}, error))
        << error;

    // A profile by the tool itself, so that the run is the real one.
    std::ofstream(dir.Path() / "c.txt") << "[IPCamera-Config-File]\r\nLang=en\r\n";
    std::ofstream(dir.Path() / "password.txt") << PASSWORD << "\n";
    const CLI_RUN pack =
        RunCli(dir.Path(),
               "pack --customer C --customer-config c.txt --product-type T=c.txt --output p.fac");
    ASSERT_EQ(pack.status, 0) << pack.err;
    // The environment turns on a log under state/moravel, level 1 and traces. The test makes
    // neither folder, so the modes checked at the end are the ones the run left.
    const CLI_RUN push = RunCli(
        dir.Path(),
        "push --profile p.fac --all --expect 7 --json --password-file password.txt --target " +
            devsim.SearchAddress(),
        "MORAVEL_LOG_FILE=state/moravel/moravel.log MORAVEL_LOG_LEVEL=1 MORAVEL_TRACE=1");
    const std::string& out = push.out;
    const std::string& err = push.err;
    const auto logPath = dir.Path() / "state" / "moravel" / "moravel.log";
    const std::string log = ReadText(logPath);
    // -1 means the CLI did not exit normally, so nothing below would be meaningful.
    ASSERT_NE(push.status, -1) << err;
    EXPECT_EQ(push.status, 0) << "every camera should take the password\n" << out << err;
    const json rows = json::parse(out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << out;
    EXPECT_EQ(rows.size(), forms.size());
    // The login line must reach the log; otherwise an empty log would pass the search for secrets
    // trivially.
    EXPECT_NE(log.find("loginEncrypt: 2"), std::string::npos) << "the login line is logged";

    // Every forbidden text is searched for in all three places the run wrote.
    for (const std::string& secret : Forbidden(forms)) {
        EXPECT_EQ(out.find(secret), std::string::npos) << "standard output shows " << secret;
        EXPECT_EQ(err.find(secret), std::string::npos) << "standard error shows " << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
    }
    EXPECT_EQ(Mode(logPath), 0600);
    EXPECT_EQ(Mode(logPath.parent_path()), 0700);
    EXPECT_EQ(Mode(logPath.parent_path().parent_path()), 0700);
}

// The password's sources and their order; a camera that takes only the
// right one tells which source was used.
TEST(CliSecrets, PasswordComesFromOptionFileStandardInputOrEnvironment)
{
    TempDir dir;
    // One camera on its own listen address, so WriteFleet gets no address prefix.
    const json cameras = {
        {{"mac", "00:1a:2b:31:71:01"}, {"listen", "127.3.17.40:0"}, {"password", PASSWORD}}};
    const auto fleet = WriteFleet(dir.Path() / "fleet.json", cameras);
    std::filesystem::create_directory(dir.Path() / "record");
    DevsimProcess devsim(dir.Path() / "record");
    std::string error;
    ASSERT_TRUE(devsim.Start({"--fleet", fleet.string(), "--search", "127.3.17.2:0"}, error))
        << error;
    std::ofstream(dir.Path() / "c.txt") << "[IPCamera-Config-File]\r\nLang=en\r\n";
    // The password is followed by CR LF and a second line, so a tool reading more than the first
    // line, or keeping its CR LF, sends a wrong password.
    std::ofstream(dir.Path() / "right.txt") << PASSWORD << "\r\nsecond line\n";
    std::ofstream(dir.Path() / "wrong.txt") << "nope\n";
    ASSERT_EQ(RunCli(dir.Path(), "pack --customer C --customer-config c.txt --product-type T=c.txt"
                                 " --output p.fac")
                  .status,
              0);

    struct Case
    {
        const char* name;
        std::string environment;
        std::string arguments;
        std::string input;
        int status;
    };
    // Exit 1 means the camera refused the password that won; exit 2 means the source itself was
    // rejected, by an unreadable file or both option and file together.
    const Case cases[] = {
        {"file, first line without CR LF", "", "--password-file right.txt", "", 0},
        {"standard input", "", "--password-file -", PASSWORD + "\n", 0},
        {"environment", "MORAVEL_PASSWORD=" + PASSWORD, "", "", 0},
        {"option before environment", "MORAVEL_PASSWORD=nope", "--password " + PASSWORD, "", 0},
        {"file before environment", "MORAVEL_PASSWORD=nope", "--password-file right.txt", "", 0},
        {"environment before the default", "MORAVEL_PASSWORD=nope", "", "", 1},
        {"the default when nothing is given", "", "", "", 1},
        {"a wrong file", "MORAVEL_PASSWORD=" + PASSWORD, "--password-file wrong.txt", "", 1},
        {"an unreadable file", "", "--password-file missing.txt", "", 2},
        {"option and file together", "", "--password x --password-file right.txt", "", 2},
    };
    std::ofstream(dir.Path() / "empty.txt");
    for (const auto& c : cases) {
        // Rewritten each case; cases that do not read standard input get it empty.
        std::ofstream(dir.Path() / "stdin.txt") << c.input;
        const CLI_RUN run = RunCli(dir.Path(),
                                   "push --profile p.fac --all --expect 1 --target " +
                                       devsim.SearchAddress() + " " + c.arguments,
                                   c.environment, "stdin.txt", "unset MORAVEL_PASSWORD &&");
        // The exit status tells which source won, since only the right password lets the camera
        // configure.
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out << run.err;
    }
}

} // namespace
