// Runs of the dialog against moravel-devsim on loopback: the buttons while a
// run goes on, and rows that appear, go or get ticked meanwhile. Rows come
// from posted search reports built from the simulator's recorded addresses;
// the event loop is driven in bounded steps.
#include "CDeviceRows.h"
#include "CListDeviceTable.h"
#include "CMoravelDlg.h"
#include "CPostedEvent.h"
#include "CProfileWriter.h"
#include "ChildProcess.h"
#include "DeviceSearchInfo.h"
#include "MessageBox.h"
#include "StringTable.h"
#include "TempDir.h"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#ifdef MORAVEL_DEVSIM_PATH

namespace {

// The dialog's own search reaches nobody: rows come from posted reports.
constexpr const char* kNobody = "127.0.0.1:9";

using namespace std::chrono_literals;
using nlohmann::json;

// 127.3.1.0/24 belongs to this program; ports are the kernel's choice.
std::string Mac(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "00:1a:2b:31:00:%02x", (index + 1) & 0xFF);
    return text;
}

// One moravel-devsim serving a fleet file and recording into its folder.
class Devsim
{
public:
    bool Start(json cameras, std::string& error)
    {
        int index = 0;
        for (auto& camera : cameras) {
            camera["mac"] = Mac(index);
            camera["listen"] = "127.3.1." + std::to_string(10 + index) + ":0";
            ++index;
        }
        std::filesystem::create_directory(RecordDir());
        const auto fleet = m_dir.Path() / "fleet.json";
        std::ofstream(fleet) << json{{"cameras", cameras}}.dump();
        if (!m_child.Start(
                {MORAVEL_DEVSIM_PATH, "--fleet", fleet.string(), "--record", RecordDir().string()},
                {"MORAVEL_LOG_FILE="})) {
            error = "cannot start " MORAVEL_DEVSIM_PATH;
            return false;
        }
        std::string line;
        if (!m_child.WaitForLine("ready ", line, 20s)) {
            error = "moravel-devsim did not get ready";
            return false;
        }
        for (const auto& e : Events()) {
            if (e.value("event", "") == "listen") {
                m_listen[e.value("mac", "")] = e.value("listen", "");
            }
        }
        m_versions.clear();
        for (const auto& camera : cameras) {
            m_versions[camera["mac"]] = camera.value("softwareVer", "4.0.0");
        }
        return true;
    }

    // A search report as the search library would post it for the camera.
    DEVICE_SEARCH_INFO* NewRecord(int index) const
    {
        const std::string mac = Mac(index);
        const std::string listen = m_listen.count(mac) ? m_listen.at(mac) : "0.0.0.0:0";
        const auto colon = listen.find(':');
        auto* info = new DEVICE_SEARCH_INFO();
        std::strncpy(info->mac, mac.c_str(), sizeof(info->mac) - 1);
        std::strncpy(info->ip, listen.substr(0, colon).c_str(), sizeof(info->ip) - 1);
        std::strncpy(info->softwareVer, m_versions.at(mac).c_str(), sizeof(info->softwareVer) - 1);
        info->dataPort = std::stoi(listen.substr(colon + 1));
        info->build = -1;
        return info;
    }

    // How often the camera recorded this event.
    int EventCount(int index, const std::string& event) const
    {
        int count = 0;
        for (const auto& e : Events()) {
            count += e.value("mac", "") == Mac(index) && e.value("event", "") == event;
        }
        return count;
    }

private:
    std::filesystem::path RecordDir() const { return m_dir.Path() / "record"; }

    std::vector<json> Events() const
    {
        std::vector<json> events;
        std::ifstream in(RecordDir() / "events.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            events.push_back(json::parse(line, nullptr, false));
        }
        return events;
    }

    TempDir m_dir;
    ChildProcess m_child;
    std::map<std::string, std::string> m_listen;
    std::map<std::string, std::string> m_versions;
};

template <typename T>
T* Control(CMoravelDlg& dialog, int id)
{
    return dialog.findChild<T*>(QString::number(id));
}

void PostSearch(CMoravelDlg& dialog, uintptr_t wParam, void* lParam)
{
    QCoreApplication::postEvent(
        &dialog, new CPostedEvent(WM_SEARCH_NOTIFY, wParam, reinterpret_cast<intptr_t>(lParam)));
}

char* NewGoneMac(const std::string& mac)
{
    char* buffer = new char[DEVICE_MAC_BUFFER_SIZE]();
    std::strncpy(buffer, mac.c_str(), DEVICE_MAC_BUFFER_SIZE - 1);
    return buffer;
}

// Handles events until done() holds, at most for limit; every step runs
// done(), and step() between them. A timer keeps each wait short.
bool ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                  const std::function<void()>& step = {})
{
    QTimer tick;
    tick.start(20);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (step) {
            step();
        }
    }
    return true;
}

class DialogRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetResourceLanguage(2057);
        SetMessageBoxHandler([this](const std::string& text) { m_messages.push_back(text); });
    }
    void TearDown() override
    {
        m_dialog.reset();
        SetMessageBoxHandler({});
    }

    // The fleet, the dialog with a profile loaded, and one row per camera
    // (the last camera on top), none ticked.
    void Open(const json& cameras)
    {
        std::string error;
        ASSERT_TRUE(m_devsim.Start(cameras, error)) << error;
        m_dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(kNobody));
        m_dialog->OnInitDialog();

        CProfileWriter writer;
        writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
        writer.AddImage("title_icon.png", std::string(2000, 'T'));
        writer.AddProductType("IPC", "[IPCamera-Config-File]\r\nModel=A\r\n");
        const std::string path = (m_profileDir.Path() / "run.fac").string();
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        m_dialog->SetProfilePath(QString::fromStdString(path));
        m_dialog->LoadProfileFile();

        for (int i = 0; i < static_cast<int>(cameras.size()); ++i) {
            PostSearch(*m_dialog, SEARCH_NOTIFY_PRESENT, m_devsim.NewRecord(i));
        }
        QCoreApplication::sendPostedEvents(m_dialog.get());
        ASSERT_EQ(Table().RowCount(), static_cast<int>(cameras.size()));
    }

    CListDeviceTable& Table() { return m_dialog->DeviceTable(); }

    int Row(int camera)
    {
        const std::string shown = CDeviceRows::UpperMac(Mac(camera).c_str());
        for (int row = 0; row < Table().RowCount(); ++row) {
            if (Table().Text(row, CDeviceRows::COLUMN_MAC) == shown) {
                return row;
            }
        }
        return -1;
    }
    std::string Result(int camera)
    {
        const int row = Row(camera);
        return row < 0 ? "<no row>" : Table().Text(row, CDeviceRows::COLUMN_RESULT);
    }
    void Tick(int camera, bool ticked = true) { Table().SetTicked(Row(camera), ticked); }

    void Press() { Control<QPushButton>(*m_dialog, 1005)->click(); }
    bool WaitForRunEnd(std::chrono::milliseconds limit = 60s,
                       const std::function<void()>& step = {})
    {
        return ProcessUntil([this] { return !m_dialog->IsRunning(); }, limit, step);
    }

    // Buttons 1001, 1002, 1004, 1005 and the picture and text of a run.
    void ExpectLocked(bool locked, const char* when)
    {
        for (int id : {1001, 1002, 1004, 1005}) {
            EXPECT_EQ(Control<QWidget>(*m_dialog, id)->isEnabled(), !locked) << id << " " << when;
        }
        for (int id : {1006, 1007}) {
            EXPECT_EQ(Control<QWidget>(*m_dialog, id)->isHidden(), !locked) << id << " " << when;
        }
    }

    Devsim m_devsim;
    TempDir m_profileDir;
    std::unique_ptr<CMoravelDlg> m_dialog;
    std::vector<std::string> m_messages;
};

} // namespace

TEST_F(DialogRunTest, ButtonsStayLockedUntilTheLastResult)
{
    // The third camera never answers its request: its result comes last.
    ASSERT_NO_FATAL_FAILURE(Open(
        json::array({json::object(), {{"softwareVer", "3.4.2"}}, {{"fault", "no-api-reply"}}})));
    for (int camera = 0; camera < 3; ++camera) {
        Tick(camera);
    }
    Press();
    ASSERT_TRUE(m_dialog->IsRunning());
    ExpectLocked(true, "after the start");

    bool sawSomeResults = false;
    ASSERT_TRUE(WaitForRunEnd(60s, [&] {
        int shown = 0;
        for (int camera = 0; camera < 3; ++camera) {
            shown += !Result(camera).empty();
        }
        if (m_dialog->IsRunning()) {
            ASSERT_LT(shown, 3) << "every result is in but the run goes on";
            sawSomeResults = sawSomeResults || shown > 0;
            for (int id : {1001, 1002, 1004, 1005}) {
                ASSERT_FALSE(Control<QWidget>(*m_dialog, id)->isEnabled())
                    << id << " enabled with " << shown << " results";
            }
        }
    }));
    EXPECT_TRUE(sawSomeResults) << "no state with some results seen";
    EXPECT_EQ(Result(0), "Success!");
    EXPECT_EQ(Result(1), "Success!");
    EXPECT_EQ(Result(2), "Failed!");
    ExpectLocked(false, "after the last result");
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(DialogRunTest, CameraFoundDuringARunGoesOnTopAndResultsFollowTheirMacs)
{
    // Replies held back, so that the new row comes before any result; the
    // second camera takes another password and is refused.
    ASSERT_NO_FATAL_FAILURE(Open(json::array({
        {{"fault", "slow:1000"}},
        {{"fault", "slow:1000"}, {"password", "other"}},
        json::object(),
    })));
    // Found later: not in the table yet.
    Table().DeleteRow(Row(2));
    Tick(0);
    Tick(1);
    const int firstRowBefore = Row(1);
    Press();
    PostSearch(*m_dialog, SEARCH_NOTIFY_PRESENT, m_devsim.NewRecord(2));
    QCoreApplication::sendPostedEvents(m_dialog.get(), static_cast<int>(WM_SEARCH_NOTIFY));
    ASSERT_EQ(Row(2), 0) << "the new camera is not on top";
    ASSERT_EQ(Row(1), firstRowBefore + 1);
    ASSERT_TRUE(Result(0).empty() && Result(1).empty()) << "results came before the new row";

    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(Result(0), "Success!");
    EXPECT_EQ(Result(1), "Username or password wrong!");
    EXPECT_EQ(Result(2), "") << "a result landed on the new row";
    ExpectLocked(false, "after the run");
}

TEST_F(DialogRunTest, RowRemovedDuringARunDoesNotHoldTheRun)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({json::object(), {{"fault", "no-api-reply"}}})));
    Tick(0);
    Tick(1);
    Press();
    PostSearch(*m_dialog, SEARCH_NOTIFY_GONE, NewGoneMac(Mac(1)));
    QCoreApplication::sendPostedEvents(m_dialog.get(), static_cast<int>(WM_SEARCH_NOTIFY));
    ASSERT_EQ(Row(1), -1);
    ASSERT_TRUE(WaitForRunEnd());
    // The removed camera's thread still waits for its answer.
    EXPECT_EQ(m_devsim.EventCount(1, "disconnect"), 0);
    EXPECT_EQ(Table().RowCount(), 1);
    EXPECT_EQ(Result(0), "Success!");
    ExpectLocked(false, "after the run");
}

TEST_F(DialogRunTest, RowTickedDuringARunDoesNotHoldTheRun)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({{{"fault", "slow:1000"}}, json::object()})));
    Tick(0);
    Press();
    ASSERT_TRUE(m_dialog->IsRunning());
    // As the operator does it: the check box of the row's first cell.
    auto* widget = Control<QTableWidget>(*m_dialog, 1000);
    widget->item(Row(1), CDeviceRows::COLUMN_CHECK)->setCheckState(Qt::Checked);
    ASSERT_TRUE(Table().IsTicked(Row(1)));
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(Result(0), "Success!");
    EXPECT_EQ(Result(1), "") << "a row outside the run got a result";
    ExpectLocked(false, "after the run");
}

TEST_F(DialogRunTest, NextRunClearsThePreviousResults)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({json::object(), {{"password", "other"}}})));
    Tick(0);
    Tick(1);
    Press();
    ASSERT_TRUE(WaitForRunEnd());
    ASSERT_EQ(Result(0), "Success!");
    ASSERT_EQ(Result(1), "Username or password wrong!");

    // A start that a check stops leaves the results in place.
    Tick(0, false);
    Tick(1, false);
    Press();
    ASSERT_EQ(m_messages, std::vector<std::string>{"Please select the device first!"});
    EXPECT_FALSE(m_dialog->IsRunning());
    EXPECT_EQ(Result(0), "Success!");
    EXPECT_EQ(Result(1), "Username or password wrong!");

    // A run that starts clears every row, ticked or not.
    Tick(1);
    Press();
    ASSERT_TRUE(m_dialog->IsRunning());
    EXPECT_EQ(Result(0), "");
    EXPECT_EQ(Result(1), "");
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(Result(0), "");
    EXPECT_EQ(Result(1), "Username or password wrong!");
}

#endif
