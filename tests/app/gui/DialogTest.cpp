#include "CListDeviceTable.h"
#include "CMoravelDlg.h"
#include "CPostedEvent.h"
#include "CProfileWriter.h"
#include "DeviceSearchInfo.h"
#include "MessageBox.h"
#include "StringTable.h"
#include "TempDir.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

// No search reaches the network: a loopback target nobody answers.
constexpr const char* NOBODY = "127.0.0.1:9";

using namespace std::chrono_literals;

DEVICE_SEARCH_INFO* NewRecord(const char* mac, const char* ip, const char* version = "4.0.0")
{
    auto* info = new DEVICE_SEARCH_INFO();
    std::strncpy(info->mac, mac, sizeof(info->mac) - 1);
    std::strncpy(info->ip, ip, sizeof(info->ip) - 1);
    std::strncpy(info->softwareVer, version, sizeof(info->softwareVer) - 1);
    info->build = -1;
    return info;
}

char* NewGoneMac(const char* mac)
{
    char* buffer = new char[DEVICE_MAC_BUFFER_SIZE]();
    std::strncpy(buffer, mac, DEVICE_MAC_BUFFER_SIZE - 1);
    return buffer;
}

void PostSearch(CMoravelDlg& dialog, uintptr_t wParam, void* lParam)
{
    QCoreApplication::postEvent(
        &dialog, new CPostedEvent(WM_SEARCH_NOTIFY, wParam, reinterpret_cast<intptr_t>(lParam)));
}

template <typename T>
T* Control(CMoravelDlg& dialog, int id)
{
    return dialog.findChild<T*>(QString::number(id));
}

class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetResourceLanguage(2057);
        SetMessageBoxHandler([this](const std::string& text) { messages.push_back(text); });
    }
    void TearDown() override
    {
        SetMessageBoxHandler({});
        SetResourceLanguage(2057);
    }
    std::unique_ptr<CMoravelDlg> Open()
    {
        auto dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(NOBODY));
        dialog->OnInitDialog();
        return dialog;
    }

    std::vector<std::string> messages;
};

} // namespace

TEST_F(DialogTest, TitleAndControlTextsInBothLanguages)
{
    struct Case
    {
        int language;
        const char* title;
    };
    for (const Case& c :
         {Case{2057, "The Import Profiles tool 5.0.0.7"}, Case{2052, "导入配置文件工具 5.0.0.7"}}) {
        SetResourceLanguage(c.language);
        auto dialog = Open();
        EXPECT_EQ(dialog->windowTitle().toStdString(), c.title);
        for (int id : {1001, 1002, 1004, 1005}) {
            EXPECT_EQ(Control<QPushButton>(*dialog, id)->text().toStdString(),
                      LoadResString(id, c.language))
                << id;
        }
        for (int id : {1007, 1020, 1021, 1022, 1023, 1019}) {
            EXPECT_EQ(Control<QLabel>(*dialog, id)->text().toStdString(),
                      LoadResString(id, c.language))
                << id;
        }
        EXPECT_EQ(Control<QLabel>(*dialog, 1024)->text().toStdString(),
                  LoadResString(1018, c.language));
        EXPECT_EQ(Control<QLabel>(*dialog, 1025)->text().toStdString(),
                  LoadResString(1029, c.language));
        auto* table = Control<QTableWidget>(*dialog, 1000);
        const int headers[] = {0, 1017, 1003, 1006, 1008, 1009, 1010};
        for (int column = 1; column < 7; ++column) {
            EXPECT_EQ(table->horizontalHeaderItem(column)->text().toStdString(),
                      LoadResString(headers[column], c.language));
        }
    }
}

TEST_F(DialogTest, ColumnsDefaultsAndIdleState)
{
    auto dialog = Open();
    auto* table = Control<QTableWidget>(*dialog, 1000);
    ASSERT_EQ(table->columnCount(), 7);
    const int widths[] = {25, 130, 130, 120, 120, 80, 180};
    for (int column = 0; column < 7; ++column) {
        EXPECT_EQ(table->columnWidth(column), widths[column]) << column;
    }
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->rowCount(), 0);

    EXPECT_EQ(Control<QLineEdit>(*dialog, 1008)->text(), "admin");
    auto* password = Control<QLineEdit>(*dialog, 1009);
    EXPECT_EQ(password->text(), "402817");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QLineEdit>(*dialog, 1003)->text(), "");

    for (int id : {1001, 1002, 1004, 1005}) {
        EXPECT_TRUE(Control<QWidget>(*dialog, id)->isEnabled()) << id;
    }
    for (int id : {1006, 1007, 1011, 1013, 1022, 1023}) {
        EXPECT_TRUE(Control<QWidget>(*dialog, id)->isHidden()) << id;
    }
    auto* pictureType = Control<QComboBox>(*dialog, 1013);
    EXPECT_FALSE(pictureType->isEnabled());
    ASSERT_EQ(pictureType->count(), 2);
    EXPECT_EQ(pictureType->itemText(0), "JPG( 3.4 )");
    EXPECT_EQ(pictureType->itemText(1), "PNG( 4.0 )");
    EXPECT_EQ(pictureType->currentIndex(), 0);
}

TEST_F(DialogTest, CredentialsAreLimitedTo32Bytes)
{
    auto dialog = Open();
    auto* user = Control<QLineEdit>(*dialog, 1008);
    user->clear();
    user->setFocus();
    // Typed text goes through the same path as the operator's keys.
    for (int i = 0; i < 40; ++i) {
        user->insert("x");
        emit user->textEdited(user->text());
    }
    EXPECT_EQ(user->text().size(), 32);
}

TEST_F(DialogTest, SearchEventsAddRefreshAndRemoveRows)
{
    auto dialog = Open();
    PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:01", "10.0.0.1"));
    PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:02", "10.0.0.2"));
    QCoreApplication::sendPostedEvents(dialog.get());
    auto* table = Control<QTableWidget>(*dialog, 1000);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 1)->text(), "10.0.0.2");
    EXPECT_EQ(table->item(0, 2)->text(), "00:1A:2B:00:00:02");

    dialog->DeviceTable().SetTicked(1, true);
    dialog->DeviceTable().SetText(1, 6, "Success!");
    PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:01", "10.0.0.9"));
    QCoreApplication::sendPostedEvents(dialog.get());
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(1, 1)->text(), "10.0.0.9");
    EXPECT_EQ(table->item(1, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(table->item(1, 6)->text(), "Success!");

    PostSearch(*dialog, SEARCH_NOTIFY_GONE, NewGoneMac("00:1a:2b:00:00:02"));
    QCoreApplication::sendPostedEvents(dialog.get());
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "10.0.0.9");
}

TEST_F(DialogTest, SelectAllTicksOnlyRowsPresentWhenPressed)
{
    auto dialog = Open();
    PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:01", "10.0.0.1"));
    QCoreApplication::sendPostedEvents(dialog.get());
    Control<QPushButton>(*dialog, 1001)->click();
    PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:02", "10.0.0.2"));
    QCoreApplication::sendPostedEvents(dialog.get());
    EXPECT_FALSE(dialog->DeviceTable().IsTicked(0)) << "a later row was ticked";
    EXPECT_TRUE(dialog->DeviceTable().IsTicked(1));
    Control<QPushButton>(*dialog, 1001)->click();
    EXPECT_TRUE(dialog->DeviceTable().IsTicked(0));
    Control<QPushButton>(*dialog, 1002)->click();
    EXPECT_FALSE(dialog->DeviceTable().IsTicked(0));
    EXPECT_FALSE(dialog->DeviceTable().IsTicked(1));
}

TEST_F(DialogTest, ClosingWithRowsWaitingSearchAndQueuedEventsFreesEverything)
{
    int before = CPostedEvent::LiveCount();
    {
        auto dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(NOBODY));
        dialog->SearchDriver().SetNetworkProbe([] { return false; });
        dialog->OnInitDialog();
        PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:01", "10.0.0.1"));
        QCoreApplication::sendPostedEvents(dialog.get());
        // Still queued when the dialog goes: freed with the events.
        PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:02", "10.0.0.2"));
        PostSearch(*dialog, SEARCH_NOTIFY_GONE, NewGoneMac("00:1a:2b:00:00:01"));
        auto start = std::chrono::steady_clock::now();
        dialog->close();
        dialog.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "closing blocked";
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(CPostedEvent::LiveCount(), before);
}

TEST_F(DialogTest, RunChecksComeInTheirOrder)
{
    auto dialog = Open();
    Control<QPushButton>(*dialog, 1005)->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Please select the device first!");

    PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:01", "10.0.0.1"));
    QCoreApplication::sendPostedEvents(dialog.get());
    dialog->DeviceTable().SetTicked(0, true);
    Control<QPushButton>(*dialog, 1005)->click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "Please import the configuration file first!");

    TempDir dir;
    CProfileWriter writer;
    writer.SetCustomer("C1", "no marker here\r\n");
    writer.AddProductType("IPC", "[IPCamera-Config-File]\r\na=1\r\n");
    std::string error;
    std::string path = (dir.Path() / "bad.fac").string();
    ASSERT_TRUE(writer.WriteFile(path, error)) << error;
    dialog->SetProfilePath(QString::fromStdString(path));
    dialog->LoadProfileFile();
    Control<QPushButton>(*dialog, 1005)->click();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2], "The configuration file is incorrect!");
    EXPECT_FALSE(dialog->IsRunning());
    EXPECT_TRUE(Control<QWidget>(*dialog, 1005)->isEnabled());
}

namespace {

std::string ImageBytes(const char* format)
{
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

} // namespace

TEST_F(DialogTest, LogoPreviewFollowsTheTitleEntrysName)
{
    struct Case
    {
        const char* name;
        std::string data;
        bool shown;
    };
    const Case cases[] = {
        {"title_icon.png", ImageBytes("PNG"), true},
        {"title_icon.JPG", ImageBytes("JPG"), true},
        {"title_icon.bmp", ImageBytes("BMP"), false},
        {"title_icon.Jpg", ImageBytes("JPG"), false},
    };
    for (const auto& c : cases) {
        auto dialog = Open();
        TempDir dir;
        CProfileWriter writer;
        writer.SetCustomer("C1", "[IPCamera-Config-File]\r\n");
        writer.AddImage(c.name, c.data);
        writer.AddProductType("IPC", "[IPCamera-Config-File]\r\n");
        std::string error;
        std::string path = (dir.Path() / "logo.fac").string();
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        dialog->SetProfilePath(QString::fromStdString(path));
        dialog->LoadProfileFile();
        ASSERT_TRUE(dialog->Profile().HasImages());
        dialog->ShowTitlePreview();
        auto* logo = Control<QLabel>(*dialog, 1012);
        QPixmap shown = logo->pixmap();
        EXPECT_EQ(!shown.isNull(), c.shown) << c.name;
        if (c.shown) {
            EXPECT_EQ(shown.size(), QSize(7, 5)) << "scaled";
        }
    }
}

TEST_F(DialogTest, DamagedTitleImageBlanksTheAreaWithoutAMessage)
{
    auto dialog = Open();
    TempDir dir;
    auto write = [&](const char* file, const std::string& data) {
        CProfileWriter writer;
        writer.SetCustomer("C1", "[IPCamera-Config-File]\r\n");
        writer.AddImage("title_icon.png", data);
        writer.AddProductType("IPC", "[IPCamera-Config-File]\r\n");
        std::string error;
        std::string path = (dir.Path() / file).string();
        EXPECT_TRUE(writer.WriteFile(path, error)) << error;
        return path;
    };
    dialog->SetProfilePath(QString::fromStdString(write("good.fac", ImageBytes("PNG"))));
    dialog->LoadProfileFile();
    dialog->ShowTitlePreview();
    ASSERT_FALSE(Control<QLabel>(*dialog, 1012)->pixmap().isNull());

    dialog->SetProfilePath(QString::fromStdString(write("bad.fac", "not an image at all")));
    dialog->LoadProfileFile();
    dialog->ShowTitlePreview();
    EXPECT_TRUE(Control<QLabel>(*dialog, 1012)->pixmap().isNull());
    EXPECT_TRUE(messages.empty());
}

TEST_F(DialogTest, TableAndBottomBlockFollowTheWindow)
{
    auto dialog = Open();
    dialog->show();
    QCoreApplication::processEvents();
    auto* table = Control<QWidget>(*dialog, 1000);
    auto* run = Control<QWidget>(*dialog, 1005);
    auto* selectAll = Control<QWidget>(*dialog, 1001);
    QRect tableBefore = table->geometry();
    QRect runBefore = run->geometry();
    QRect selectBefore = selectAll->geometry();

    dialog->resize(dialog->size() + QSize(120, 90));
    QCoreApplication::processEvents();
    EXPECT_EQ(table->geometry().size(), tableBefore.size() + QSize(120, 90));
    EXPECT_EQ(table->geometry().topLeft(), tableBefore.topLeft());
    EXPECT_EQ(run->geometry(), runBefore.translated(0, 90));
    EXPECT_EQ(selectAll->geometry(), selectBefore.translated(0, 90));

    // The template's rectangles map through the dialog font's base units.
    EXPECT_EQ(tableBefore, dialog->MapDialogRect(7, 7, 410, 189));
}
