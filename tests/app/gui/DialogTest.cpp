/*
 * Drives CMoravelDlg through its controls, each found by its numeric object name, and checks
 * texts, defaults, row handling, run checks, the logo preview and layout. Search reports are
 * posted as events and then handled at once with sendPostedEvents, so the rows can be read
 * straight after. Every test opens its own dialog through the fixture's Open. Message boxes are
 * caught into a list instead of being shown, so a test can read which check stopped a run. The
 * resource language is set again before and after each test, so a test that switches language does
 * not leak into the next.
 */
#include "CListDeviceTable.h"
#include "CMoravelDlg.h"
#include "CPostedEvent.h"
#include "CProfileWriter.h"
#include "DeviceSearchInfo.h"
#include "DialogTestKit.h"
#include "MessageBox.h"
#include "StringTable.h"
#include "TempDir.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using namespace std::chrono_literals;

class DialogTest : public ::testing::Test
{
protected:
    // Every test starts in the same language, and any message box only appends its text to
    // messages, so no modal box can block a test.
    void SetUp() override
    {
        SetResourceLanguage(2057);
        SetMessageBoxHandler([this](const std::string& text) { messages.push_back(text); });
    }
    void TearDown() override
    {
        // The handler captures this, so it is cleared before the fixture goes; otherwise a later
        // box would write into a destroyed messages vector.
        SetMessageBoxHandler({});
        SetResourceLanguage(2057);
    }
    // The search goes only to the NOBODY target, so no real device adds rows. OnInitDialog runs
    // before the dialog is returned, so callers can read its controls at once.
    std::unique_ptr<CMoravelDlg> Open()
    {
        auto dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(NOBODY));
        dialog->OnInitDialog();
        return dialog;
    }

    std::vector<std::string> messages;
};

} // namespace

// The title is compared with a fixed string, and every other text is compared with the string
// table for the same language.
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
        // Labels 1024 and 1025 take strings 1018 and 1029, so their control ids are not their
        // string ids.
        EXPECT_EQ(Control<QLabel>(*dialog, 1024)->text().toStdString(),
                  LoadResString(1018, c.language));
        EXPECT_EQ(Control<QLabel>(*dialog, 1025)->text().toStdString(),
                  LoadResString(1029, c.language));
        auto* table = Control<QTableView>(*dialog, 1000);
        // Index 0 only fills the slot, because column 0's header is not checked. For example,
        // column 3 must read string 1006.
        const int headers[] = {0, 1017, 1003, 1006, 1008, 1009, 1010};
        for (int column = 1; column < 7; ++column) {
            EXPECT_EQ(table->model()->headerData(column, Qt::Horizontal).toString().toStdString(),
                      LoadResString(headers[column], c.language));
        }
    }
}

TEST_F(DialogTest, ColumnsDefaultsAndIdleState)
{
    auto dialog = Open();
    auto* table = Control<QTableView>(*dialog, 1000);
    ASSERT_EQ(table->model()->columnCount(), 7);
    EXPECT_TRUE(table->showGrid());
    EXPECT_EQ(table->model()->rowCount(), 0);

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

// textEdited is emitted after each insert, as it would be for typed keys, so a limit kept by a
// textEdited handler is reached as well. Of 40 one-byte characters, 32 must remain.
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
    CListDeviceTable& table = dialog->DeviceTable();
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.Text(0, 1), "10.0.0.2");
    EXPECT_EQ(table.Text(0, 2), "00:1A:2B:00:00:02");

    table.SetTicked(1, true);
    table.SetText(1, 6, "Success!");
    // A second report for a known MAC updates the IP in place at row 1 and keeps the tick and the
    // result text in column 6.
    PostSearch(*dialog, SEARCH_NOTIFY_PRESENT, NewRecord("00:1a:2b:00:00:01", "10.0.0.9"));
    QCoreApplication::sendPostedEvents(dialog.get());
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.Text(1, 1), "10.0.0.9");
    EXPECT_TRUE(table.IsTicked(1));
    EXPECT_EQ(table.Text(1, 6), "Success!");

    // A gone report removes the row by MAC, and the view's model must shrink with the device
    // table.
    PostSearch(*dialog, SEARCH_NOTIFY_GONE, NewGoneMac("00:1a:2b:00:00:02"));
    QCoreApplication::sendPostedEvents(dialog.get());
    ASSERT_EQ(table.RowCount(), 1);
    EXPECT_EQ(table.Text(0, 1), "10.0.0.9");
    EXPECT_EQ(Control<QTableView>(*dialog, 1000)->model()->rowCount(), 1);
}

// Select all ticks only the rows present at the click. A row added later goes in at row 0
// unticked, and the earlier row moves to row 1 still ticked.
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
    // Button 1002 clears every tick.
    Control<QPushButton>(*dialog, 1002)->click();
    EXPECT_FALSE(dialog->DeviceTable().IsTicked(0));
    EXPECT_FALSE(dialog->DeviceTable().IsTicked(1));
}

// The network probe reports no network before OnInitDialog. Two reports are still queued when the
// dialog is closed and destroyed, and destroying it must take under 5 s. After the remaining
// posted events are handled, the number of live CPostedEvent objects must be back where it
// started.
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

// Each click of 1005 adds exactly one message, and the three cases show the order of the checks: a
// ticked device first, then a loaded profile, then a valid profile.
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
    // The customer text lacks the header that the product type's text has, so the file is written
    // and loads, but the run check rejects it.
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
    // When the check fails, no run starts and the run button stays usable.
    EXPECT_FALSE(dialog->IsRunning());
    EXPECT_TRUE(Control<QWidget>(*dialog, 1005)->isEnabled());
}

namespace {

// Encodes a 7x5 red image in the given format in memory. The odd size lets the preview test see
// that the shown pixmap was not scaled.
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

// Each case writes a profile with one title image and loads it into a new dialog. Only the image's
// file name differs in a way that matters: "png" and "JPG" are previewed, while "bmp" and "Jpg"
// are not, although every payload is a valid image of its format.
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
            // A shown pixmap keeps the 7x5 of ImageBytes.
            EXPECT_EQ(shown.size(), QSize(7, 5)) << "scaled";
        }
    }
}

// A good image is loaded first, so the test shows that a damaged one clears an existing preview
// instead of leaving the old picture.
TEST_F(DialogTest, DamagedTitleImageBlanksTheAreaWithoutAMessage)
{
    auto dialog = Open();
    TempDir dir;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void and
    // this lambda returns the path.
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
    // A damaged image must not raise a message box.
    EXPECT_TRUE(messages.empty());
}

namespace {

// The controls an operator sees (the hidden ones of the template left out),
// with the picture and text of a run shown as during one.
std::vector<QWidget*> VisibleControls(CMoravelDlg& dialog)
{
    // Controls 1006 and 1007 are hidden at start, so they are shown here to test the layout with
    // them in place. This changes the dialog for the rest of the test.
    for (int id : {1006, 1007}) {
        Control<QWidget>(dialog, id)->show();
    }
    std::vector<QWidget*> shown;
    // Only direct children are considered. Of these, a child is kept when its object name parses
    // as a number or is profileSha256, so unnamed helper widgets are skipped.
    for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        bool isId = false;
        child->objectName().toInt(&isId);
        if ((isId || child->objectName() == "profileSha256") && !child->isHidden()) {
            shown.push_back(child);
        }
    }
    return shown;
}

// Every control inside the window, none over another.
void ExpectLaidOut(CMoravelDlg& dialog, const char* when)
{
    const std::vector<QWidget*> shown = VisibleControls(dialog);
    // The minimum of 15 keeps a dialog that lost its controls from passing with an empty list.
    // Each control must lie inside the window, and each pair is checked once for overlap.
    ASSERT_GE(shown.size(), 15u) << when;
    for (size_t i = 0; i < shown.size(); ++i) {
        const QRect a = shown[i]->geometry();
        EXPECT_TRUE(dialog.rect().contains(a))
            << shown[i]->objectName().toStdString() << " outside the window " << when;
        for (size_t k = i + 1; k < shown.size(); ++k) {
            EXPECT_FALSE(a.intersects(shown[k]->geometry()))
                << shown[i]->objectName().toStdString() << " over "
                << shown[k]->objectName().toStdString() << " " << when;
        }
    }
}

} // namespace

// Run in both languages, because their texts differ in width.
TEST_F(DialogTest, TableAndBottomBlockFollowTheWindow)
{
    for (int language : {2057, 2052}) {
        SetResourceLanguage(language);
        auto dialog = Open();
        dialog->show();
        QCoreApplication::processEvents();
        ExpectLaidOut(*dialog, "at the default size");
        auto* table = Control<QWidget>(*dialog, 1000);
        auto* run = Control<QWidget>(*dialog, 1005);
        auto* selectAll = Control<QWidget>(*dialog, 1001);
        QRect tableBefore = table->geometry();
        QRect runBefore = run->geometry();
        QRect selectBefore = selectAll->geometry();

        // Growing the window by 120x90 must grow the table by exactly that with its top-left
        // corner fixed, while the bottom block (1005, 1001) moves down by 90 and keeps its size.
        dialog->resize(dialog->size() + QSize(120, 90));
        QCoreApplication::processEvents();
        EXPECT_EQ(table->geometry().size(), tableBefore.size() + QSize(120, 90));
        EXPECT_EQ(table->geometry().topLeft(), tableBefore.topLeft());
        EXPECT_EQ(run->geometry(), runBefore.translated(0, 90));
        EXPECT_EQ(selectAll->geometry(), selectBefore.translated(0, 90));
        ExpectLaidOut(*dialog, "larger");

        // Smaller than the template: only the table gives up height.
        dialog->resize(dialog->minimumSize());
        QCoreApplication::processEvents();
        // However much height the table gives up, the run button must move up by that same amount.
        const int lost = tableBefore.height() - table->height();
        EXPECT_GT(lost, 0);
        EXPECT_EQ(run->geometry(), runBefore.translated(0, -lost));
        // The table must keep at least four font heights.
        EXPECT_GE(table->height(), 4 * QFontMetrics(dialog->font()).height())
            << "no room left for rows";
        ExpectLaidOut(*dialog, "at the least size");
        // The window is asked to shrink 50x50 below its minimum, and it must stay at the minimum.
        dialog->resize(dialog->size() - QSize(50, 50));
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog->size(), dialog->minimumSize());

        // The template's rectangles map through the dialog font's base units.
        EXPECT_EQ(tableBefore, dialog->MapDialogRect(7, 7, 410, 177));
    }
}

// FitToScreen must leave 20 pixels of height for a title bar and fit the width, on both a common
// laptop size and a wide but low screen.
TEST_F(DialogTest, WindowFitsASmallLaptopScreen)
{
    // 1366x768, and a screen that is wide but low.
    for (const QRect& screen : {QRect(0, 0, 1366, 768), QRect(0, 0, 1920, 640)}) {
        auto dialog = Open();
        dialog->FitToScreen(screen);
        dialog->show();
        QCoreApplication::processEvents();
        EXPECT_LE(dialog->height(), screen.height() - 20) << "no room for a title bar";
        EXPECT_LE(dialog->width(), screen.width());
        ExpectLaidOut(*dialog, "on a small screen");
    }
    // A screen larger than the template keeps the template's size.
    auto dialog = Open();
    const QSize before = dialog->size();
    // FitToScreen only shrinks, so on a large screen the size is unchanged.
    dialog->FitToScreen(QRect(0, 0, 2560, 1440));
    EXPECT_EQ(dialog->size(), before);
}
