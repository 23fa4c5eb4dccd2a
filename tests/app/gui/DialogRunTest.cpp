// Runs of the dialog against moravel-devsim on loopback: the buttons while a
// run goes on, and rows that appear, go or get ticked meanwhile. Rows come
// from posted search reports built from the simulator's recorded addresses;
// the event loop is driven in bounded steps.
#include "CDeviceRows.h"
#include "CListDeviceTable.h"
#include "CMoravelDlg.h"
#include "CPostedEvent.h"
#include "CProfileWriter.h"
#include "CRunReport.h"
#include "CSqliteJournal.h"
#include "DeviceSearchInfo.h"
#include "DevsimProcess.h"
#include "DialogTestKit.h"
#include "Fleet.h"
#include "MessageBox.h"
#include "StringTable.h"
#include "TempDir.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// 127.3.1.0/24 belongs to this program; ports are the kernel's choice.
const FLEET_RANGE RANGE = {"00:1a:2b:31:00", "127.3.1"};

std::string RunMac(int index)
{
    return FleetMac(RANGE, index);
}

// One moravel-devsim serving a fleet file and recording into its folder.
class Devsim
{
public:
    bool Start(const json& cameras, std::string& error)
    {
        std::filesystem::create_directory(m_dir.Path() / "record");
        const auto fleet = WriteFleet(m_dir.Path() / "fleet.json", cameras, RANGE);
        if (!m_process.Start({"--fleet", fleet.string()}, error)) {
            return false;
        }
        m_listen = m_process.ListenByMac();
        m_versions.clear();
        for (int index = 0; index < static_cast<int>(cameras.size()); ++index) {
            const json& camera = cameras[size_t(index)];
            m_versions[RunMac(index)] = camera.value("softwareVer", "4.0.0");
            m_models[RunMac(index)] = camera.value("productModel", "");
        }
        return true;
    }

    // A search report as the search library would post it for the camera.
    DEVICE_SEARCH_INFO* NewRecord(int index) const
    {
        const std::string mac = RunMac(index);
        const std::string listen = m_listen.count(mac) ? m_listen.at(mac) : "0.0.0.0:0";
        const auto colon = listen.find(':');
        auto* info = new DEVICE_SEARCH_INFO();
        std::strncpy(info->mac, mac.c_str(), sizeof(info->mac) - 1);
        std::strncpy(info->ip, listen.substr(0, colon).c_str(), sizeof(info->ip) - 1);
        std::strncpy(info->softwareVer, m_versions.at(mac).c_str(), sizeof(info->softwareVer) - 1);
        std::strncpy(info->productModel, m_models.at(mac).c_str(), sizeof(info->productModel) - 1);
        info->dataPort = std::stoi(listen.substr(colon + 1));
        info->build = -1;
        return info;
    }

    // How often the camera recorded this event.
    int EventCount(int index, const std::string& event) const
    {
        int count = 0;
        for (const auto& e : Events()) {
            count += e.value("mac", "") == RunMac(index) && e.value("event", "") == event;
        }
        return count;
    }

private:
    std::vector<json> Events() const { return m_process.Events(); }

    TempDir m_dir;
    DevsimProcess m_process{m_dir.Path() / "record"};
    std::map<std::string, std::string> m_listen;
    std::map<std::string, std::string> m_versions;
    std::map<std::string, std::string> m_models;
};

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
        // Runs of a test land in the test's own journal, never the station's.
        m_journal = m_profileDir.Path() / "journal.sqlite";
        qputenv("MORAVEL_JOURNAL", ("sqlite:" + m_journal.string()).c_str());
        SetMessageBoxHandler([this](const std::string& text) { m_messages.push_back(text); });
    }
    void TearDown() override
    {
        m_dialog.reset();
        SetMessageBoxHandler({});
        qputenv("MORAVEL_JOURNAL", "off");
    }

    // The fleet, the dialog with a profile loaded, and one row per camera
    // (the last camera on top), none ticked.
    void Open(const json& cameras, const std::vector<std::string>& productTypes = {"IPC"},
              int shown = -1)
    {
        if (shown < 0) {
            shown = static_cast<int>(cameras.size());
        }
        std::string error;
        ASSERT_TRUE(m_devsim.Start(cameras, error)) << error;
        m_dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(NOBODY));
        m_dialog->OnInitDialog();

        CProfileWriter writer;
        writer.SetCustomer("ACME", "[IPCamera-Config-File]\r\nLang=en\r\n");
        writer.AddImage("title_icon.png", std::string(2000, 'T'));
        for (const auto& type : productTypes) {
            writer.AddProductType(type, "[IPCamera-Config-File]\r\nModel=" + type + "\r\n");
        }
        const std::string path = (m_profileDir.Path() / "run.fac").string();
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        m_dialog->SetProfilePath(QString::fromStdString(path));
        m_dialog->LoadProfileFile();

        for (int i = 0; i < shown; ++i) {
            PostSearch(*m_dialog, SEARCH_NOTIFY_PRESENT, m_devsim.NewRecord(i));
        }
        QCoreApplication::sendPostedEvents(m_dialog.get());
        ASSERT_EQ(Table().RowCount(), shown);
    }

    CListDeviceTable& Table() { return m_dialog->DeviceTable(); }

    int Row(int camera)
    {
        const std::string shown = CDeviceRows::UpperMac(RunMac(camera).c_str());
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
    // The tint the view shows on the camera's result cell.
    QColor Tint(int camera)
    {
        QAbstractItemModel* shown = Control<QTableView>(*m_dialog, 1000)->model();
        const std::string mac = CDeviceRows::UpperMac(RunMac(camera).c_str());
        for (int position = 0; position < shown->rowCount(); ++position) {
            if (shown->index(position, CDeviceRows::COLUMN_MAC).data().toString().toStdString() ==
                mac) {
                return shown->index(position, CDeviceRows::COLUMN_RESULT)
                    .data(Qt::BackgroundRole)
                    .value<QBrush>()
                    .color();
            }
        }
        return {};
    }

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

    // The context menu's entry with this text, or null.
    QAction* MenuEntry(QMenu* menu, int textId)
    {
        for (QAction* action : menu->actions()) {
            if (action->text().toStdString() == LoadResString(textId)) {
                return action;
            }
        }
        return nullptr;
    }

    Devsim m_devsim;
    TempDir m_profileDir;
    std::filesystem::path m_journal;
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
    EXPECT_EQ(Tint(2), CListDeviceTable::ResultColour(CListDeviceTable::RESULT_FAILURE));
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

// A camera whose row leaves the table is still being configured: the run
// (and the buttons) wait for it, so the next run cannot reach it twice.
TEST_F(DialogRunTest, RowRemovedDuringARunHoldsTheRunUntilItsDeviceReports)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({json::object(), {{"fault", "no-api-reply"}}})));
    Tick(0);
    Tick(1);
    Press();
    PostSearch(*m_dialog, SEARCH_NOTIFY_GONE, NewGoneMac(RunMac(1)));
    QCoreApplication::sendPostedEvents(m_dialog.get(), static_cast<int>(WM_SEARCH_NOTIFY));
    ASSERT_EQ(Row(1), -1);
    ASSERT_TRUE(ProcessUntil([this] { return Result(0) == "Success!"; }, 60s));
    // The removed camera's thread still waits for its answer (5 s).
    EXPECT_TRUE(m_dialog->IsRunning());
    ExpectLocked(true, "while the removed row's device works");
    ASSERT_TRUE(WaitForRunEnd());
    // The simulator notes the close when it reads it, just after.
    EXPECT_TRUE(ProcessUntil([this] { return m_devsim.EventCount(1, "disconnect") >= 1; }, 5s));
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
    // As the operator does it: the check box of the row's first cell, through
    // the view's sorted order.
    QAbstractItemModel* shown = Control<QTableView>(*m_dialog, 1000)->model();
    for (int position = 0; position < shown->rowCount(); ++position) {
        const QModelIndex mac = shown->index(position, CDeviceRows::COLUMN_MAC);
        if (mac.data().toString().toStdString() == Table().Text(Row(1), CDeviceRows::COLUMN_MAC)) {
            shown->setData(shown->index(position, CDeviceRows::COLUMN_CHECK), Qt::Checked,
                           Qt::CheckStateRole);
        }
    }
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

TEST_F(DialogRunTest, ProgressLineCountsUpThenSummarisesAndTheRunIsJournalled)
{
    // Results a second apart, so that the line is seen between them.
    ASSERT_NO_FATAL_FAILURE(Open(json::array({
        json::object(),
        {{"fault", "wrong-password"}},
        {{"fault", "slow:1500"}},
    })));
    for (int camera = 0; camera < 3; ++camera) {
        Tick(camera);
    }
    auto* line = Control<QLabel>(*m_dialog, 1046);
    ASSERT_NE(line, nullptr);
    Press();
    EXPECT_EQ(line->text(), "0 of 3 done");
    // Large enough to read from along the line.
    EXPECT_GE(line->font().pointSizeF(), 1.4 * m_dialog->font().pointSizeF());
    std::vector<int> counts;
    ASSERT_TRUE(WaitForRunEnd(60s, [&] {
        int done = -1;
        if (m_dialog->IsRunning() &&
            std::sscanf(line->text().toUtf8().constData(), "%d of 3 done", &done) == 1 &&
            (counts.empty() || counts.back() != done)) {
            counts.push_back(done);
        }
    }));
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [](int n) { return n > 0 && n < 3; }))
        << "no count between the start and the end seen";
    EXPECT_EQ(line->text(), "3 devices: 2 Success!, 1 Username or password wrong!");

    // The dialog's run is in the journal, and the result cells show its reasons.
    delete m_dialog.release(); // the journal's writer finishes with the dialog
    CSqliteJournal journal(m_journal.string());
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].deviceCount, 3);
    EXPECT_EQ(runs[0].successCount, 2);
    EXPECT_EQ(runs[0].profileFile, "run.fac");
    EXPECT_EQ(runs[0].customer, "ACME");
    EXPECT_EQ(runs[0].productType, "IPC");
    std::vector<JOURNAL_DEVICE> devices;
    ASSERT_TRUE(journal.ListDevices({}, devices, error)) << error;
    ASSERT_EQ(devices.size(), 3u);
    for (const auto& device : devices) {
        EXPECT_EQ(device.code == 0, device.mac != CDeviceRows::UpperMac(RunMac(1).c_str()))
            << device.mac;
    }
}

// Closing the dialog during a run waits for the device at work; its result
// and the run's end still reach the journal.
TEST_F(DialogRunTest, ClosingDuringARunJournalsTheRunsEndAndItsLastResult)
{
    // Each reply of the second camera comes 2 s late: it is still at work
    // when the dialog closes.
    ASSERT_NO_FATAL_FAILURE(Open(json::array({json::object(), {{"fault", "slow:2000"}}})));
    Tick(0);
    Tick(1);
    Press();
    ASSERT_TRUE(ProcessUntil([this] { return Result(0) == "Success!"; }, 60s));
    ASSERT_TRUE(m_dialog->IsRunning()) << "the slow camera ended before the close";
    m_dialog.reset();

    CSqliteJournal journal(m_journal.string());
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].endedAt.empty()) << "the run has no end";
    EXPECT_EQ(runs[0].deviceCount, 2);
    EXPECT_EQ(runs[0].successCount, 2);
    std::vector<JOURNAL_DEVICE> devices;
    ASSERT_TRUE(journal.ListDevices({}, devices, error)) << error;
    std::map<std::string, std::string> results;
    for (const auto& device : devices) {
        results[device.mac] = device.result;
    }
    EXPECT_EQ(results, (std::map<std::string, std::string>{
                           {CDeviceRows::UpperMac(RunMac(0).c_str()), "Success!"},
                           {CDeviceRows::UpperMac(RunMac(1).c_str()), "Success!"}}));
}

TEST_F(DialogRunTest, ContextMenuTicksTheFailedRowsAndExportsTheLastRun)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({
        json::object(),
        {{"fault", "wrong-password"}},
        {{"fault", "status:500"}},
        json::object(),
        json::object(), // not ticked: no result
    })));
    for (int camera = 0; camera < 4; ++camera) {
        Tick(camera);
    }
    Press();
    ASSERT_TRUE(WaitForRunEnd());

    for (int language : {2057, 2052}) {
        SetResourceLanguage(language);
        std::unique_ptr<QMenu> menu(m_dialog->CreateResultsMenu());
        QAction* select = MenuEntry(menu.get(), 1040);
        QAction* exporting = MenuEntry(menu.get(), 1041);
        ASSERT_NE(select, nullptr) << language;
        ASSERT_NE(exporting, nullptr) << language;
        EXPECT_TRUE(exporting->isEnabled());

        for (int camera = 0; camera < 5; ++camera) {
            Tick(camera, camera != 1); // a state the entry must replace
        }
        select->trigger();
        for (int camera = 0; camera < 5; ++camera) {
            EXPECT_EQ(Table().IsTicked(Row(camera)), camera == 1 || camera == 2)
                << "camera " << camera << ", language " << language;
        }
    }
    SetResourceLanguage(2057);

    const auto exported = m_profileDir.Path() / "results";
    QString proposed;
    m_dialog->SetExportPathChooser([&](const QString& name) {
        proposed = name;
        return QString::fromStdString(exported.string());
    });
    std::unique_ptr<QMenu> menu(m_dialog->CreateResultsMenu());
    MenuEntry(menu.get(), 1041)->trigger();
    std::ifstream in(exported.string() + ".csv", std::ios::binary);
    ASSERT_TRUE(in) << "the file gets the .csv extension";
    std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
    std::string header;
    for (const auto& column : CRunReport::Columns()) {
        header += (header.empty() ? "" : ",") + column;
    }
    EXPECT_EQ(csv.substr(3, header.size() + 2), header + "\r\n");
    std::map<std::string, int> results;
    for (const char* text : {"Success!", "Username or password wrong!", "Failed!"}) {
        size_t at = 0;
        while ((at = csv.find(std::string(",") + text + ",", at)) != std::string::npos) {
            ++results[text];
            ++at;
        }
    }
    EXPECT_EQ(results, (std::map<std::string, int>{
                           {"Success!", 2}, {"Username or password wrong!", 1}, {"Failed!", 1}}));
    EXPECT_EQ(csv.find(CDeviceRows::UpperMac(RunMac(4).c_str())), std::string::npos)
        << "a device outside the run is not in its report";

    // The export waited for the journal: each row's reason there is the
    // tooltip of its result cell.
    CSqliteJournal journal(m_journal.string());
    std::string error;
    std::vector<JOURNAL_DEVICE> devices;
    ASSERT_TRUE(journal.ListDevices({}, devices, error)) << error;
    ASSERT_EQ(devices.size(), 4u);

    // The file dialog proposed a name after the run's start, in local time.
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    const QString started =
        QDateTime::fromString(QString::fromStdString(runs[0].startedAt), Qt::ISODateWithMs)
            .toLocalTime()
            .toString("yyyyMMdd-HHmmss");
    EXPECT_EQ(QFileInfo(proposed).fileName().toStdString(),
              "moravel-results-" + started.toStdString() + ".csv");
    QAbstractItemModel* shown = Control<QTableView>(*m_dialog, 1000)->model();
    for (const auto& device : devices) {
        int position = -1;
        for (int p = 0; p < shown->rowCount(); ++p) {
            const QModelIndex mac = shown->index(p, CDeviceRows::COLUMN_MAC);
            position = mac.data().toString().toStdString() == device.mac ? p : position;
        }
        ASSERT_GE(position, 0) << device.mac;
        EXPECT_EQ(shown->index(position, CDeviceRows::COLUMN_RESULT)
                      .data(Qt::ToolTipRole)
                      .toString()
                      .toStdString(),
                  device.reason)
            << device.mac;
    }
}

TEST_F(DialogRunTest, CameraOfAnotherListedProductTypeIsRefusedAndNeverContacted)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({
                                     {{"productModel", "IPC2124"}},
                                     {{"productModel", "IPC3140"}},
                                     {{"productModel", "IPC3140"}, {"softwareVer", "3.4.2"}},
                                     {{"productModel", "IPC9999"}},
                                 }),
                                 {"IPC3140", "IPC2124"}));
    // The sorted combo box selects IPC2124, the alphabetically first.
    ASSERT_EQ(Control<QComboBox>(*m_dialog, 1010)->currentText(), "IPC2124");
    // The loaded file is named by its digest beside the path.
    auto* sha = m_dialog->findChild<QLabel*>("profileSha256");
    ASSERT_NE(sha, nullptr);
    EXPECT_EQ(sha->toolTip().size(), 64);
    EXPECT_TRUE(sha->toolTip().startsWith(sha->text()) && !sha->text().isEmpty());

    for (int camera = 0; camera < 4; ++camera) {
        Tick(camera);
    }
    Press();
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(Result(0), "Success!");
    EXPECT_EQ(Result(1), "Product type error!");
    EXPECT_EQ(Result(2), "Product type error!");
    EXPECT_EQ(Result(3), "Success!") << "a model the profile does not list is configured";
    const QColor success = CListDeviceTable::ResultColour(CListDeviceTable::RESULT_SUCCESS);
    const QColor refused = CListDeviceTable::ResultColour(CListDeviceTable::RESULT_NOT_TRIED);
    EXPECT_EQ(Tint(0), success);
    EXPECT_EQ(Tint(1), refused);
    EXPECT_EQ(Tint(2), refused);
    EXPECT_EQ(Tint(3), success);
    for (int camera : {1, 2}) {
        EXPECT_EQ(m_devsim.EventCount(camera, "connect"), 0) << camera;
    }
    EXPECT_EQ(m_devsim.EventCount(0, "connect"), 1);
    ExpectLocked(false, "after the last result");
    EXPECT_TRUE(m_messages.empty());
}

// "Stop" (in either language): the first press starts no further device and
// gives the rest "Not started!"; the second abandons the devices at work.
// Every row gets its result, the journal's run ends as stopped, and the
// buttons come back.
TEST_F(DialogRunTest, StopStartsNoFurtherDeviceThenAbandonsTheDevicesAtWork)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({{{"fault", "slow:30000"}},
                                              {{"fault", "slow:30000"}},
                                              {{"fault", "slow:30000"}},
                                              {{"fault", "slow:30000"}}})));
    auto* stop = Control<QPushButton>(*m_dialog, 1048);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text().toStdString(), "Stop");
    EXPECT_FALSE(stop->isEnabled()) << "nothing to stop yet";
    for (int camera = 0; camera < 4; ++camera) {
        Tick(camera);
    }
    m_dialog->ConfigRun().SetJobs(2);
    Press();
    EXPECT_TRUE(stop->isEnabled());
    ASSERT_TRUE(ProcessUntil(
        [this] {
            int connected = 0;
            for (int camera = 0; camera < 4; ++camera) {
                connected += m_devsim.EventCount(camera, "connect");
            }
            return connected == 2;
        },
        30s));

    stop->click();
    ASSERT_TRUE(ProcessUntil(
        [this] {
            int notStarted = 0;
            for (int camera = 0; camera < 4; ++camera) {
                notStarted += Result(camera) == "Not started!";
            }
            return notStarted == 2;
        },
        10s));
    EXPECT_TRUE(m_dialog->IsRunning()) << "the two at work go on";
    EXPECT_NE(m_dialog->ProgressText().toStdString().find("Stopping: 2 devices"), std::string::npos)
        << m_dialog->ProgressText().toStdString();

    stop->click();
    ASSERT_TRUE(WaitForRunEnd(20s)) << "the devices at work were not cut off";
    int failed = 0;
    for (int camera = 0; camera < 4; ++camera) {
        failed += Result(camera) == "Failed!";
    }
    EXPECT_EQ(failed, 2);
    ExpectLocked(false, "after the stop");
    EXPECT_FALSE(stop->isEnabled());

    m_dialog.reset(); // the journal has everything once the dialog is gone
    CSqliteJournal journal(m_journal.string());
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ShownOutcome(), "stopped");
    EXPECT_EQ(runs[0].kind, "dialog");
    std::vector<JOURNAL_DEVICE> devices;
    ASSERT_TRUE(journal.ListDevices({}, devices, error)) << error;
    ASSERT_EQ(devices.size(), 4u);
    for (const auto& device : devices) {
        EXPECT_FALSE(device.pending) << device.mac;
        EXPECT_TRUE(device.reason == "run stopped before this device started" ||
                    device.reason == "run abandoned during the push")
            << device.reason;
    }

    // The button's text in the other language.
    SetResourceLanguage(2052);
    m_dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(NOBODY));
    m_dialog->OnInitDialog();
    EXPECT_EQ(Control<QPushButton>(*m_dialog, 1048)->text().toStdString(), "停止");
}

// A close (the window's or Escape) during a run asks, showing how far it is;
// "no" keeps the window and the run, "yes" stops the run and closes the
// window once every device has reported.
TEST_F(DialogRunTest, ClosingDuringARunAsksAndClosesWhenEveryDeviceHasReported)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({{{"fault", "slow:700"}}, {{"fault", "slow:700"}}})));
    std::vector<std::string> asked;
    bool answer = false;
    m_dialog->SetStopQuestion([&](const QString& question) {
        asked.push_back(question.toStdString());
        return answer;
    });
    m_dialog->show();
    Tick(0);
    Tick(1);
    Press();
    // Both at work, so that stopping leaves them to finish.
    ASSERT_TRUE(ProcessUntil(
        [this] {
            return m_devsim.EventCount(0, "connect") + m_devsim.EventCount(1, "connect") == 2;
        },
        30s));
    ASSERT_TRUE(m_dialog->IsRunning());

    EXPECT_FALSE(m_dialog->close()) << "closed without asking";
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(m_dialog.get(), &escape);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("(0 of 2 done)"), std::string::npos) << asked[0];
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_TRUE(m_dialog->IsRunning());

    answer = true;
    m_dialog->close();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(m_dialog->isVisible()) << "closed before the devices reported";
    ASSERT_TRUE(ProcessUntil([this] { return !m_dialog->isVisible(); }, 30s));
    EXPECT_FALSE(m_dialog->IsRunning());
    EXPECT_EQ(Result(0), "Success!");
    EXPECT_EQ(Result(1), "Success!");
    m_dialog.reset();
    CSqliteJournal journal(m_journal.string());
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].ShownOutcome(), "stopped");
    EXPECT_EQ(runs[0].successCount, 2);
}

// A device's start time in the journal is when its job began, not when the
// dialog got round to its result.
TEST_F(DialogRunTest, StartTimeIsWhenTheDevicesJobBegan)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({{{"fault", "slow:1500"}}})));
    Tick(0);
    const auto pressed = QDateTime::currentDateTimeUtc();
    Press();
    ASSERT_TRUE(WaitForRunEnd());
    m_dialog.reset();
    CSqliteJournal journal(m_journal.string());
    std::string error;
    std::vector<JOURNAL_DEVICE> devices;
    ASSERT_TRUE(journal.ListDevices({}, devices, error)) << error;
    ASSERT_EQ(devices.size(), 1u);
    const auto started =
        QDateTime::fromString(QString::fromStdString(devices[0].startedAt), Qt::ISODateWithMs);
    ASSERT_TRUE(started.isValid()) << devices[0].startedAt;
    EXPECT_LT(pressed.msecsTo(started), 1000) << "recorded as it ended, not as it began";
    EXPECT_GE(devices[0].durationMs, 1500);
}

// A profile that is refused leaves the one loaded before, and the path box
// and the journal name that one.
TEST_F(DialogRunTest, RefusedProfileLeavesTheLoadedOneNamedEverywhere)
{
    ASSERT_NO_FATAL_FAILURE(Open(json::array({json::object()})));
    const std::string loaded = (m_profileDir.Path() / "run.fac").string();
    const std::string damaged = (m_profileDir.Path() / "damaged.fac").string();
    std::ofstream(damaged) << "not a profile";
    m_dialog->SetProfilePath(QString::fromStdString(damaged));
    m_dialog->LoadProfileFile();
    EXPECT_EQ(m_messages.size(), 1u) << "the refusal is shown";
    EXPECT_EQ(Control<QLineEdit>(*m_dialog, 1003)->text().toStdString(), loaded);

    Tick(0);
    Press();
    ASSERT_TRUE(WaitForRunEnd());
    m_dialog.reset();
    CSqliteJournal journal(m_journal.string());
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].profileFile, "run.fac");
}

// SIGTERM (or SIGINT) during a run stops it as "Stop" does and closes the
// window once every device has reported; the program then says which signal.
TEST_F(DialogRunTest, StopSignalStopsTheRunAndClosesWhenEveryDeviceHasReported)
{
    // One at a time, each long enough to be at work when the signal comes.
    ASSERT_NO_FATAL_FAILURE(Open(json::array({{{"fault", "slow:700"}}, {{"fault", "slow:700"}}})));
    m_dialog->show();
    Tick(0);
    Tick(1);
    m_dialog->ConfigRun().SetJobs(1);
    Press();
    ASSERT_TRUE(ProcessUntil(
        [this] {
            return m_devsim.EventCount(0, "connect") + m_devsim.EventCount(1, "connect") == 1;
        },
        30s));
    m_dialog->OnStopSignal(SIGTERM);
    EXPECT_TRUE(m_dialog->isVisible()) << "closed before the device at work reported";
    ASSERT_TRUE(ProcessUntil([this] { return !m_dialog->isVisible(); }, 30s));
    EXPECT_EQ(m_dialog->SignalExitStatus(), 143);
    std::multiset<std::string> results = {Result(0), Result(1)};
    EXPECT_EQ(results, (std::multiset<std::string>{"Success!", "Not started!"}));
}

// The "Automatic" box: every camera that appears is ticked and configured
// as it comes, once per profile; the line counts them; unticking ends the
// run when the cameras at work are done, and ticking again leaves alone what
// the journal has done with this profile.
TEST_F(DialogRunTest, AutomaticConfiguresEachCameraAsItAppearsOncePerProfile)
{
    ASSERT_NO_FATAL_FAILURE(
        Open(json::array({json::object(), json::object(), json::object()}), {"IPC"}, 2));
    auto* automatic = Control<QCheckBox>(*m_dialog, 1052);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->text().toStdString(), "Automatic");
    automatic->click();
    ASSERT_TRUE(m_dialog->IsAutomatic()) << (m_messages.empty() ? "" : m_messages.back());
    EXPECT_TRUE(m_dialog->IsRunning());
    ASSERT_TRUE(
        ProcessUntil([this] { return Result(0) == "Success!" && Result(1) == "Success!"; }, 30s));
    EXPECT_TRUE(Table().IsTicked(Row(0)));

    // A camera that appears later joins the same run.
    PostSearch(*m_dialog, SEARCH_NOTIFY_PRESENT, m_devsim.NewRecord(2));
    ASSERT_TRUE(ProcessUntil([this] { return Result(2) == "Success!"; }, 30s));
    ASSERT_TRUE(ProcessUntil(
        [this] { return m_dialog->ProgressText().toStdString() == "3 of 3 done"; }, 10s))
        << m_dialog->ProgressText().toStdString();
    EXPECT_TRUE(m_dialog->IsRunning()) << "the box is still ticked";

    automatic->click();
    EXPECT_FALSE(m_dialog->IsAutomatic());
    ASSERT_TRUE(WaitForRunEnd(10s));
    EXPECT_EQ(m_dialog->ProgressText().toStdString(), "3 devices: 3 Success!");
    for (int camera = 0; camera < 3; ++camera) {
        EXPECT_EQ(m_devsim.EventCount(camera, "received"), 1) << camera;
    }

    // Ticked again with the same profile: the journal has them all done.
    automatic->click();
    ASSERT_TRUE(m_dialog->IsAutomatic());
    EXPECT_TRUE(m_dialog->ConfigRun().Items().empty());
    automatic->click();
    ASSERT_TRUE(WaitForRunEnd(10s));

    m_dialog.reset();
    CSqliteJournal journal(m_journal.string());
    std::string error;
    std::vector<JOURNAL_RUN> runs;
    ASSERT_TRUE(journal.ListRuns({}, runs, error)) << error;
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].kind, "dialog");
    EXPECT_EQ(runs[1].ShownOutcome(), "finished");
    EXPECT_EQ(runs[1].successCount, 3);
    EXPECT_EQ(runs[0].deviceCount, 0);

    SetResourceLanguage(2052);
    m_dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(NOBODY));
    m_dialog->OnInitDialog();
    EXPECT_EQ(Control<QCheckBox>(*m_dialog, 1052)->text().toStdString(), "自动");
}

// Without a profile the box does not stay ticked; "Stop" during the
// automatic mode unticks it, starts no further camera, and the run ends with
// the camera at work.
TEST_F(DialogRunTest, AutomaticNeedsAProfileAndStopEndsIt)
{
    m_dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(NOBODY));
    m_dialog->OnInitDialog();
    auto* automatic = Control<QCheckBox>(*m_dialog, 1052);
    automatic->click();
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_FALSE(m_dialog->IsAutomatic());
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], LoadResString(1026));
    m_dialog.reset();

    ASSERT_NO_FATAL_FAILURE(
        Open(json::array({{{"fault", "slow:1500"}}, json::object()}), {"IPC"}, 1));
    automatic = Control<QCheckBox>(*m_dialog, 1052);
    automatic->click();
    ASSERT_TRUE(ProcessUntil([this] { return m_devsim.EventCount(0, "connect") == 1; }, 30s));
    Control<QPushButton>(*m_dialog, 1048)->click();
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_FALSE(m_dialog->IsAutomatic());
    EXPECT_TRUE(m_dialog->IsRunning()) << "the camera at work goes on";
    PostSearch(*m_dialog, SEARCH_NOTIFY_PRESENT, m_devsim.NewRecord(1));
    ASSERT_TRUE(WaitForRunEnd(30s));
    EXPECT_EQ(Result(0), "Success!");
    EXPECT_EQ(Result(1), "") << "a camera that came after the stop is not started";
    EXPECT_EQ(m_devsim.EventCount(1, "connect"), 0);
}
