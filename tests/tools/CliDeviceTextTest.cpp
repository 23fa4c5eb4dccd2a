// Texts a device sends, as moravel-cli shows them: terminal tables with every
// control character escaped (whoever reads them, a file or a terminal), in
// columns aligned by the cells a terminal gives each character; JSON and CSV
// with the real text, always valid.
#include "CliRun.h"
#include "DevsimProcess.h"
#include "FakeSearchDevice.h"
#include "Fleet.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct DEVICE_TEXTS
{
    std::string mac;
    std::string ip;
    int port = 6036;
    std::string name;
    std::string model = "IPC2124";
    std::string ip2 = "10.0.0.1";
};

// One search reply as a device sends it, its texts as given.
std::string SearchReply(const std::string& searchId, const DEVICE_TEXTS& device)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multicastSearchResult><searchId>" +
           searchId + "</searchId><mac>" + device.mac + "</mac><tcpIp><ipAddr><item><ip>" +
           device.ip + "</ip><mask>255.0.0.0</mask></item><item><ip>" + device.ip2 +
           "</ip><mask>255.0.0.0</mask></item></ipAddr></tcpIp><port><dataPort>" +
           std::to_string(device.port) +
           "</dataPort><httpPort>80</httpPort></port><productInfo>"
           "<productSeries>KRV-IPC</productSeries><devName>" +
           device.name + "</devName><productModel>" + device.model +
           "</productModel><softwareVer>4.0.0</softwareVer><build>100</build></productInfo>"
           "</multicastSearchResult>";
}

// Cells a terminal gives the characters of these tests: the CJK ones two.
size_t Cells(const std::string& text)
{
    size_t cells = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        long point = length == 1 ? c : c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length && i + k < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        cells +=
            (point >= 0x2E80 && point <= 0xA4CF) || (point >= 0xFF00 && point <= 0xFF60) ? 2 : 1;
        i += length;
    }
    return cells;
}

std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A byte a terminal acts on: C0 but the line end, DEL, or a C1 character.
bool HoldsControl(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F ||
            (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
            return true;
        }
    }
    return false;
}

class CliDeviceText : public testing::Test
{
protected:
    void SetUp() override
    {
        // 127.3.20.0/24 belongs to this test.
        const json cameras = {{{"mac", MAC}, {"listen", "127.3.20.10:0"}}};
        const auto fleet = WriteFleet(m_dir.Path() / "fleet.json", cameras);
        std::filesystem::create_directory(m_dir.Path() / "record");
        std::string error;
        ASSERT_TRUE(m_devsim.Start({"--fleet", fleet.string(), "--search", "127.3.20.1:0"}, error))
            << error;
        std::ofstream(m_dir.Path() / "c.txt") << "[IPCamera-Config-File]\r\nLang=en\r\n";
        ASSERT_EQ(RunCli(m_dir.Path(), "pack --customer C --customer-config c.txt "
                                       "--product-type T=c.txt --output p.fac")
                      .status,
                  0);
        const std::string listen = m_devsim.ListenByMac().at(MAC);
        m_camera.mac = MAC;
        m_camera.ip = listen.substr(0, listen.find(':'));
        m_camera.port = std::stoi(listen.substr(listen.find(':') + 1));
    }

    // A fake device that reports the simulator's camera with other texts.
    void Report(FakeSearchDevice& fake, std::vector<DEVICE_TEXTS> devices)
    {
        fake.SetAnswer([devices](const std::string& searchId) {
            std::vector<std::string> replies;
            for (const auto& device : devices) {
                replies.push_back(SearchReply(searchId, device));
            }
            return replies;
        });
    }

    static constexpr const char* MAC = "00:1a:2b:32:20:01";
    TempDir m_dir;
    DevsimProcess m_devsim{m_dir.Path() / "record"};
    DEVICE_TEXTS m_camera;
};

TEST_F(CliDeviceText, JsonStaysValidWithNonUtf8DeviceTexts)
{
    FakeSearchDevice odd;
    DEVICE_TEXTS camera = m_camera;
    camera.name = "Gate \xc3\x28 \xe9t\xe9";
    camera.model = "IPC\x80";
    camera.ip2 = "10.\xff\xfe.0.1";
    Report(odd, {camera});
    const std::string commands[] = {
        "discover --expect 1 --wait 30 --json",
        "push --profile p.fac --mac 00:1a:2b:32:20:01 --wait 30 --json",
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        const CLI_RUN run = RunCli(m_dir.Path(), command + " --target " + odd.Target());
        EXPECT_EQ(run.status, 0) << run.err;
        const json rows = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(rows.is_discarded()) << "not valid JSON:\n" << run.out;
        ASSERT_TRUE(rows.is_array());
        ASSERT_EQ(rows.size(), 1u) << run.out;
        const std::string replacement = "\xef\xbf\xbd";
        for (const char* key : {"name", "ip2", "productType"}) {
            EXPECT_NE(rows[0].value(key, "").find(replacement), std::string::npos)
                << key << ": " << rows[0].value(key, "");
        }
        EXPECT_EQ(rows[0].value("ip", ""), m_camera.ip);
    }
}

// A name that would clear the screen, retitle the terminal and recolour what
// follows is shown escaped in every table; JSON and CSV keep it as sent.
TEST_F(CliDeviceText, TablesShowControlCharactersEscaped)
{
    const std::string sent = "cam\x1b[2J\x1b]0;PWNED\x07\x1b[31m\xc2\x9b"
                             "1mX\x7f";
    const std::string shown = "cam\\x1b[2J\\x1b]0;PWNED\\x07\\x1b[31m\\u009b1mX\\x7f";
    FakeSearchDevice odd;
    DEVICE_TEXTS camera = m_camera;
    camera.name = sent;
    Report(odd, {camera});
    const std::string target = " --target " + odd.Target();
    const std::string journal = " --journal sqlite:journal.sqlite";
    struct Case
    {
        std::string arguments;
        bool table; // else JSON or CSV, with the text as sent
    };
    const Case cases[] = {
        {"discover --expect 1 --wait 30" + target, true},
        {"push --profile p.fac --mac " + std::string(MAC) + " --wait 30" + target + journal, true},
        {"history --run last" + journal, true},
        {"discover --expect 1 --wait 30 --json" + target, false},
        {"history --run last --json" + journal, false},
        {"history --run last --csv" + journal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CLI_RUN run = RunCli(m_dir.Path(), c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(HoldsControl(run.err)) << run.err;
        if (c.table) {
            EXPECT_FALSE(HoldsControl(run.out)) << run.out;
            EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
        } else if (run.out.rfind("[", 0) == 0) {
            const json rows = json::parse(run.out, nullptr, false);
            ASSERT_TRUE(rows.is_array() && rows.size() == 1) << run.out;
            EXPECT_EQ(rows[0].value("name", ""), sent);
        } else {
            EXPECT_NE(run.out.find(sent), std::string::npos) << run.out;
        }
    }
}

// Columns line up as a terminal shows them: a CJK character takes two cells,
// an accented letter or the euro sign one, in English and Chinese tables.
TEST_F(CliDeviceText, TableColumnsAlignByDisplayWidthInBothLanguages)
{
    FakeSearchDevice fake; // the devices are only listed, never contacted
    Report(fake, {{"00:1a:2b:32:20:0a", "127.3.20.20", 6036, "摄像机一号"},
                  {"00:1a:2b:32:20:0b", "127.3.20.21", 6036, "Caméra €5"},
                  {"00:1a:2b:32:20:0c", "127.3.20.22", 6036, "Gate"}});
    struct Case
    {
        const char* locale;
        const char* header; // the product type column's header
    };
    const Case cases[] = {{"C", "Product Type"}, {"zh_CN.UTF-8", "产品类型"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const CLI_RUN run =
            RunCli(m_dir.Path(), "discover --expect 3 --wait 30 --target " + fake.Target(),
                   std::string("LC_ALL=") + c.locale);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = TextLines(run.out);
        ASSERT_EQ(lines.size(), 4u) << run.out;
        // Where the column after the names starts, in cells, on every line.
        const size_t header = lines[0].find(c.header);
        ASSERT_NE(header, std::string::npos) << lines[0];
        const size_t column = Cells(lines[0].substr(0, header));
        for (size_t i = 1; i < lines.size(); ++i) {
            const size_t at = lines[i].find("IPC2124");
            ASSERT_NE(at, std::string::npos) << lines[i];
            EXPECT_EQ(Cells(lines[i].substr(0, at)), column) << run.out;
        }
    }
}

} // namespace
