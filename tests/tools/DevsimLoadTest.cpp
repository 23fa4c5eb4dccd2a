// devsim-load end to end: against a small fleet it logs in with every form
// the cameras ask for, streams plain and enciphered bodies across several
// chunks, and reports each failure with its reason.
#include "BuiltPaths.h"
#include "DevsimProcess.h"
#include "DevsimProtocol.h"

#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// More than one of the client's 256 KiB chunks, and not a multiple of 16, so
// an enciphered body resumes in the middle of a block.
constexpr std::size_t PAYLOAD_BYTES = 300001;

// A TCP port free on loopback now; the fleet binds it on other 127.x addresses.
uint16_t FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

struct LOAD_CASE
{
    const char* name;
    // Cameras of the fleet; "{listen:N}" becomes 127.0.77.N and the port.
    const char* cameras;
    int count; // addresses devsim-load tries, from 127.0.77.1
    int exitCode;
    const char* summary;
    std::vector<std::string> failureLines;
    std::vector<std::string> importedMacs;
};

std::string Expand(std::string text, uint16_t port)
{
    for (std::size_t at = text.find("{listen:"); at != std::string::npos;
         at = text.find("{listen:")) {
        const std::size_t end = text.find('}', at);
        text.replace(at, end + 1 - at,
                     "127.0.77." + text.substr(at + 8, end - at - 8) + ":" + std::to_string(port));
    }
    return text;
}

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(DevsimLoad, PushesToAFleetAndReportsEveryFailure)
{
    const LOAD_CASE cases[] = {
        {"every login form, plain and enciphered bodies",
         R"([{"mac": "00:1a:2b:00:07:01", "listen": "{listen:1}"},
             {"mac": "00:1a:2b:00:07:02", "listen": "{listen:2}", "loginEncrypt": 1,
              "loginNonce": 1},
             {"mac": "00:1a:2b:00:07:03", "listen": "{listen:3}", "loginEncrypt": 2,
              "loginNonce": 4711, "dataEncryption": 1},
             {"mac": "00:1a:2b:00:07:04", "listen": "{listen:4}", "encryptType": 65536,
              "encryptParam": "a5005aff", "dataEncryption": 1}])",
         4,
         0,
         "cameras 4, succeeded 4, failed 0",
         {},
         {"00:1a:2b:00:07:01", "00:1a:2b:00:07:02", "00:1a:2b:00:07:03", "00:1a:2b:00:07:04"}},
        {"refused login, refused request and no camera at an address",
         R"([{"mac": "00:1a:2b:00:08:01", "listen": "{listen:1}", "dataEncryption": 1},
             {"mac": "00:1a:2b:00:08:02", "listen": "{listen:2}", "fault": "wrong-password"},
             {"mac": "00:1a:2b:00:08:03", "listen": "{listen:3}", "apiStatus": 500}])",
         4,
         1,
         "cameras 4, succeeded 1, failed 3",
         {"1 failed: login refused", "1 failed: status 500", "1 failed: connect: "},
         {"00:1a:2b:00:08:01"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = FreePort();
        TempDir dir;
        std::ofstream(dir.Path() / "fleet.json")
            << "{\"cameras\": " << Expand(c.cameras, port) << "}";
        DevsimProcess sim(dir.Path() / "record");
        std::string error;
        ASSERT_TRUE(sim.Start({"--fleet", (dir.Path() / "fleet.json").string()}, error)) << error;

        ChildProcess load;
        ASSERT_TRUE(load.Start({DevsimLoadPath(), "--count", std::to_string(c.count), "--first-ip",
                                "127.0.77.1", "--port", std::to_string(port), "--size",
                                std::to_string(PAYLOAD_BYTES), "--timeout", "60"}));
        const std::string output = load.ReadAll(90s);
        EXPECT_EQ(load.Wait(10s), c.exitCode) << output;
        EXPECT_NE(output.find(c.summary), std::string::npos) << output;
        for (const auto& line : c.failureLines) {
            EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
        }
        for (const auto& mac : c.importedMacs) {
            // What the camera recorded is the whole v4 payload, deciphered.
            const std::string payload = FileText(dir.Path() / "record" / (mac + ".payload"));
            ASSERT_EQ(payload.size(), PAYLOAD_BYTES) << mac;
            EXPECT_EQ(DevsimProtocol::Get32(payload, 0), PAYLOAD_BYTES) << mac;
            EXPECT_EQ(payload.compare(4, 9, "facConfig"), 0) << mac;
            EXPECT_NE(payload.find("DeviceName=Load"), std::string::npos) << mac;
        }
    }
}
