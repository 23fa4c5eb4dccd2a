// moravel-cli push against a mixed fleet of moravel-devsim cameras: a device
// of another listed product type than the chosen one gets "Product type
// error!" and is never contacted; with auto each gets its own type's payload.
#include "CProfileWriter.h"
#include "CliRun.h"
#include "DevsimProcess.h"
#include "Fleet.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

using nlohmann::json;

// 127.3.16.0/24 belongs to this test.
struct TYPED_CAMERA
{
    const char* mac;
    const char* model;
    bool v3;
};
// Two IPC2124 and two IPC3140 cameras, one of each generation, plus an IPC9999 that the profile
// does not list.
const TYPED_CAMERA FLEET[] = {
    {"00:1a:2b:31:60:01", "IPC2124", false}, {"00:1a:2b:31:60:02", "IPC2124", true},
    {"00:1a:2b:31:60:03", "IPC3140", false}, {"00:1a:2b:31:60:04", "IPC3140", true},
    {"00:1a:2b:31:60:05", "IPC9999", false},
};

class CliProductType : public testing::Test
{
protected:
    void SetUp() override
    {
        json cameras = json::array();
        for (const auto& camera : FLEET) {
            json entry = {{"mac", camera.mac}, {"productModel", camera.model}};
            if (camera.v3) {
                // v3 cameras are given a 3.x software version; the others keep whatever the
                // simulator uses by default.
                entry["softwareVer"] = "3.4.2";
            }
            cameras.push_back(entry);
        }
        const auto fleet = WriteFleet(m_dir.Path() / "fleet.json", cameras, {"", "127.3.16"});
        std::filesystem::create_directory(m_dir.Path() / "record");
        std::string error;
        ASSERT_TRUE(m_devsim.Start({"--fleet", fleet.string(), "--search", "127.3.16.1:0"}, error))
            << error;

        CProfileWriter writer;
        writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
        // The two listed types have different texts, so each camera's payload shows which type it
        // received; IPC9999 is not listed.
        writer.AddProductType("IPC3140", "[IPCamera-Config-File]\r\nModel=3140\r\nIr=on\r\n");
        writer.AddProductType("IPC2124", "[IPCamera-Config-File]\r\nModel=2124\r\n");
        ASSERT_TRUE(writer.WriteFile((m_dir.Path() / "line.fac").string(), error)) << error;
    }

    struct PUSH
    {
        // Stays -1 only if Push never filled it in.
        int status = -1;
        std::map<std::string, json> rows;            // by lower-case MAC
        std::map<std::string, std::string> payloads; // what each camera received
        std::map<std::string, size_t> events;        // connections by MAC
        std::string err;
    };

    PUSH Push(const std::string& productType)
    {
        // Each push sees only its own records.
        for (const auto& camera : FLEET) {
            // Deletes the payload files of the last push, so a file present afterwards was written
            // by this push; a camera that was not configured has no file.
            std::filesystem::remove(m_dir.Path() / "record" /
                                    (std::string(camera.mac) + ".payload"));
        }
        // Only events recorded after this index are counted for this push.
        const size_t before = m_devsim.Events().size();
        const CLI_RUN run =
            RunCli(m_dir.Path(), "push --profile line.fac --all --expect 5 --json --target " +
                                     m_devsim.SearchAddress() + " --product-type " + productType);
        PUSH push;
        push.status = run.status;
        push.err = run.err;
        // Output that does not parse, or is not an array, gives no rows; the caller's size
        // assertion then shows err.
        const json rows = json::parse(run.out, nullptr, false);
        for (const auto& row : rows.is_array() ? rows : json::array()) {
            std::string mac = row.value("mac", "");
            // Lower-cases the MAC so rows can be looked up with the lower-case MACs in FLEET,
            // whatever case the tool prints.
            for (char& c : mac) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            push.rows[mac] = row;
        }
        for (const auto& camera : FLEET) {
            const auto path = m_dir.Path() / "record" / (std::string(camera.mac) + ".payload");
            if (std::filesystem::exists(path)) {
                push.payloads[camera.mac] = ReadText(path);
            }
        }
        const auto events = m_devsim.Events();
        for (size_t i = before; i < events.size(); ++i) {
            // A closing connection of the push before may still be recorded
            // here; a new connection can only be this push's.
            if (events[i].contains("mac") && events[i].value("event", "") == "connect") {
                // Events are keyed by the MAC as the simulator records it, and looked up with the
                // FLEET MACs.
                ++push.events[events[i]["mac"].get<std::string>()];
            }
        }
        return push;
    }

    TempDir m_dir;
    // Declared after m_dir, so m_dir is constructed first and its path already exists when the
    // simulator object is built.
    DevsimProcess m_devsim{m_dir.Path() / "record"};
};

TEST_F(CliProductType, ChosenTypeRefusesCamerasOfAnotherListedTypeAndAutoGivesEachItsOwn)
{
    // The three pushes run one after another against the same simulator; each one clears the
    // previous payloads and counts only its own events.
    const PUSH type2124 = Push("IPC2124");
    const PUSH type3140 = Push("IPC3140");
    const PUSH automatic = Push("auto");

    struct EXPECTED
    {
        const PUSH* push;
        const char* name;
        std::map<std::string, int> codes; // by MAC
        std::map<std::string, std::string> reasons;
    };
    // With a chosen type, cameras of the other listed type get code 1 and the unlisted IPC9999
    // gets 0. With auto, only IPC9999 gets code 1, since it has no type of its own in the profile.
    const EXPECTED runs[] = {
        {&type2124,
         "IPC2124 chosen",
         {{FLEET[0].mac, 0},
          {FLEET[1].mac, 0},
          {FLEET[2].mac, 1},
          {FLEET[3].mac, 1},
          {FLEET[4].mac, 0}},
         {{FLEET[2].mac, "product type IPC3140 is not the chosen IPC2124"}}},
        {&type3140,
         "IPC3140 chosen",
         {{FLEET[0].mac, 1},
          {FLEET[1].mac, 1},
          {FLEET[2].mac, 0},
          {FLEET[3].mac, 0},
          {FLEET[4].mac, 0}},
         {{FLEET[1].mac, "product type IPC2124 is not the chosen IPC3140"}}},
        {&automatic,
         "auto",
         {{FLEET[0].mac, 0},
          {FLEET[1].mac, 0},
          {FLEET[2].mac, 0},
          {FLEET[3].mac, 0},
          {FLEET[4].mac, 1}},
         {}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        EXPECT_EQ(run.push->status, 1) << run.push->err;
        ASSERT_EQ(run.push->rows.size(), run.codes.size()) << run.push->err;
        for (const auto& [mac, code] : run.codes) {
            const json& row = run.push->rows.at(mac);
            EXPECT_EQ(row.value("code", 99), code) << mac;
            if (code == 1) {
                EXPECT_EQ(row.value("result", ""), "Product type error!") << mac;
                EXPECT_EQ(run.push->payloads.count(mac), 0u) << mac << " received a payload";
                EXPECT_EQ(run.push->events.count(mac), 0u) << mac << " was contacted";
            } else {
                EXPECT_EQ(row.value("result", ""), "Success!") << mac;
                EXPECT_EQ(run.push->payloads.count(mac), 1u) << mac << " received nothing";
            }
        }
        for (const auto& [mac, reason] : run.reasons) {
            const json& row = run.push->rows.at(mac);
            // The reason is checked only where the row has one, for one refused camera per chosen
            // type.
            if (row.contains("reason")) {
                EXPECT_EQ(row.value("reason", ""), reason) << mac;
            }
        }
    }

    // auto: byte for byte what choosing each camera's own type sends it.
    const std::map<std::string, const PUSH*> ownType = {{FLEET[0].mac, &type2124},
                                                        {FLEET[1].mac, &type2124},
                                                        {FLEET[2].mac, &type3140},
                                                        {FLEET[3].mac, &type3140}};
    // Each of the four listed cameras must get under auto exactly the bytes it got when its own
    // type was chosen.
    for (const auto& [mac, chosen] : ownType) {
        ASSERT_EQ(automatic.payloads.count(mac), 1u) << mac;
        ASSERT_EQ(chosen->payloads.count(mac), 1u) << mac;
        EXPECT_EQ(automatic.payloads.at(mac), chosen->payloads.at(mac)) << mac;
    }
    // The types really differ, so the comparison above tells them apart.
    EXPECT_NE(automatic.payloads.at(FLEET[0].mac), automatic.payloads.at(FLEET[2].mac));
    // A model the profile does not list is configured with the chosen type, as before.
    EXPECT_EQ(type2124.payloads.at(FLEET[4].mac), type2124.payloads.at(FLEET[0].mac));
    EXPECT_EQ(type3140.payloads.at(FLEET[4].mac), type3140.payloads.at(FLEET[2].mac));
}

} // namespace
