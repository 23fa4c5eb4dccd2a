// The dialog's device table as the operator sees it: the order of the rows,
// the tint of the result cells, columns wide enough for their texts, and the
// texts under the table and in the file dialogs.
#include "CConfigRun.h"
#include "CDeviceRows.h"
#include "CListDeviceTable.h"
#include "CMoravelDlg.h"
#include "DialogTestKit.h"
#include "StringTable.h"

#include <QApplication>
#include <QBrush>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every test starts and ends in resource language 2057, so a test that switches to 2052 cannot
// leave the next test reading strings in that language.
class DialogTableTest : public ::testing::Test
{
protected:
    void SetUp() override { SetResourceLanguage(2057); }
    void TearDown() override { SetResourceLanguage(2057); }

    // Runs OnInitDialog before handing the dialog over, because the tests add rows and read the
    // table at once. The caller owns the dialog, so each loop turn below gets a fresh one and
    // drops the last.
    std::unique_ptr<CMoravelDlg> Open()
    {
        auto dialog = std::make_unique<CMoravelDlg>(nullptr, ParseSearchTargets(NOBODY));
        dialog->OnInitDialog();
        return dialog;
    }
};

// Gives each index its own MAC-style text by writing its low byte as two hex digits. For example,
// 5 gives 00:1a:2b:40:00:05 and 99 gives 00:1a:2b:40:00:63. Indices 256 apart would give the same
// text.
std::string Mac(int index)
{
    char text[32];
    std::snprintf(text, sizeof text, "00:1a:2b:40:00:%02x", index & 0xFF);
    return text;
}

// Reads one column top to bottom in the order the view shows it, through ShownText. The tests
// compare this order with the order of the rows underneath.
std::vector<std::string> ShownColumn(QTableView* view, int column)
{
    std::vector<std::string> texts;
    for (int position = 0; position < view->model()->rowCount(); ++position) {
        texts.push_back(ShownText(view, position, column).toStdString());
    }
    return texts;
}

// A click on a header, as the operator's mouse gives it.
void ClickHeader(QTableView* view, int column)
{
    QHeaderView* header = view->horizontalHeader();
    // Aims at the middle of the section as the header's viewport places it, so the click lands in
    // the intended column after a resize or a scroll.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    const QPoint global = header->viewport()->mapToGlobal(at);
    // Both press and release are sent because QHeaderView reports a section click only when the
    // button is released.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The release carries Qt::NoButton as the buttons still held, since the left button is up once
    // it is released.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &press);
    QCoreApplication::sendEvent(header->viewport(), &release);
}

} // namespace

TEST_F(DialogTableTest, RowsShowByAddressNumericallyWhateverOrderTheyArriveIn)
{
    // Compared as text, "10.0.0.10" would come before "10.0.0.9".
    const std::vector<std::string> addresses = {"10.0.0.10",  "10.0.0.9",  "192.168.1.2",
                                                "10.0.0.100", "9.200.0.1", "10.0.0.2"};
    const std::vector<std::string> expected = {"9.200.0.1", "10.0.0.2",   "10.0.0.9",
                                               "10.0.0.10", "10.0.0.100", "192.168.1.2"};
    const std::vector<std::vector<int>> arrivals = {
        {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {2, 0, 4, 1, 5, 3}};
    // Each arrival order gets a fresh dialog, so the shown order can depend only on the addresses
    // and not on rows left from an earlier turn.
    for (const auto& arrival : arrivals) {
        auto dialog = Open();
        for (int index : arrival) {
            // The same index picks both the MAC and the address, so a device keeps its own MAC
            // whichever order it arrives in.
            AddDevice(*dialog, NewRecord(Mac(index).c_str(), addresses[size_t(index)].c_str()));
        }
        EXPECT_EQ(ShownColumn(TableView(*dialog), CDeviceRows::COLUMN_IP), expected)
            << "arrival starting with " << arrival[0];
        // The rows themselves keep the search's order: the newest on top.
        EXPECT_EQ(dialog->DeviceTable().Text(0, CDeviceRows::COLUMN_IP),
                  addresses[size_t(arrival.back())]);
    }
}

TEST_F(DialogTableTest, ChangedAndNewRowsTakeTheirPlaceInTheOrder)
{
    auto dialog = Open();
    QTableView* view = TableView(*dialog);
    AddDevice(*dialog, NewRecord(Mac(1).c_str(), "10.0.0.1"));
    AddDevice(*dialog, NewRecord(Mac(2).c_str(), "10.0.0.20"));
    AddDevice(*dialog, NewRecord(Mac(3).c_str(), "10.0.0.3"));
    // A device that took another address, and one that arrives later.
    AddDevice(*dialog, NewRecord(Mac(1).c_str(), "10.0.0.30"));
    AddDevice(*dialog, NewRecord(Mac(4).c_str(), "10.0.0.4"));
    EXPECT_EQ(ShownColumn(view, CDeviceRows::COLUMN_IP),
              (std::vector<std::string>{"10.0.0.3", "10.0.0.4", "10.0.0.20", "10.0.0.30"}));
    // An address that is no address comes after the others.
    AddDevice(*dialog, NewRecord(Mac(5).c_str(), "fe80::1"));
    EXPECT_EQ(ShownColumn(view, CDeviceRows::COLUMN_IP).back(), "fe80::1");
}

TEST_F(DialogTableTest, ClickedHeaderSortsByThatColumnAndEqualCellsByAddress)
{
    // One device's cells, set through the record and then through the table. ticked is the state
    // of the check column.
    struct DEVICE
    {
        const char* ip;
        const char* name;
        const char* product;
        const char* version;
        const char* result;
        bool ticked;
    };
    // The names, versions and products are chosen so that the order of each column differs from
    // the address order, and IPC2124 and IPC3140 each appear twice to force ties.
    const DEVICE devices[] = {
        {"10.0.0.10", "cam 10", "IPC3140", "4.0.0", "Success!", false},
        {"10.0.0.9", "cam 9", "IPC2124", "4.0.10", "Failed!", true},
        {"10.0.0.2", "Cam 100", "IPC2124", "4.0.9", "", false},
        {"10.0.0.30", "cam 2", "IPC3140", "3.4.2", "Success!", true},
    };
    struct CASE
    {
        int column;
        int clicks; // one: ascending; two: descending
        std::vector<std::string> addresses;
    };
    // Traced from the devices: "cam 2" < "cam 9" < "cam 10" < "Cam 100" gives 30, 9, 10, 2.
    // Versions 3.4.2 < 4.0.0 < 4.0.9 < 4.0.10 give 30, 10, 2, 9. For the check column, the ticked
    // rows 9 and 30 come first and each group is ordered by address.
    const CASE cases[] = {
        // Digits inside names and versions compare as numbers, case aside.
        {CDeviceRows::COLUMN_NAME, 1, {"10.0.0.30", "10.0.0.9", "10.0.0.10", "10.0.0.2"}},
        {CDeviceRows::COLUMN_VERSION, 1, {"10.0.0.30", "10.0.0.10", "10.0.0.2", "10.0.0.9"}},
        // Equal product types by address.
        {CDeviceRows::COLUMN_PRODUCT, 1, {"10.0.0.2", "10.0.0.9", "10.0.0.10", "10.0.0.30"}},
        {CDeviceRows::COLUMN_PRODUCT, 2, {"10.0.0.30", "10.0.0.10", "10.0.0.9", "10.0.0.2"}},
        // A row without a result after those with one.
        {CDeviceRows::COLUMN_RESULT, 1, {"10.0.0.9", "10.0.0.10", "10.0.0.30", "10.0.0.2"}},
        {CDeviceRows::COLUMN_CHECK, 1, {"10.0.0.9", "10.0.0.30", "10.0.0.2", "10.0.0.10"}},
        // The address column is sorted already: one click turns it round.
        {CDeviceRows::COLUMN_IP, 1, {"10.0.0.30", "10.0.0.10", "10.0.0.9", "10.0.0.2"}},
    };
    // A fresh dialog is shown for each case, so the header has real geometry for ClickHeader to
    // aim at and no earlier sort is left over.
    for (const CASE& c : cases) {
        auto dialog = Open();
        dialog->show();
        int index = 0;
        for (const DEVICE& d : devices) {
            // Mac(index++) keeps the MACs distinct; the same MAC twice would make one row take
            // over another.
            DEVICE_SEARCH_INFO* record = NewRecord(Mac(index++).c_str(), d.ip, d.version);
            std::strncpy(record->devName, d.name, sizeof(record->devName) - 1);
            std::strncpy(record->productModel, d.product, sizeof(record->productModel) - 1);
            AddDevice(*dialog, record);
            // Row 0 is the device just added, because the rows hold the newest on top.
            dialog->DeviceTable().SetText(0, CDeviceRows::COLUMN_RESULT, d.result);
            dialog->DeviceTable().SetTicked(0, d.ticked);
        }
        // Lets the shown dialog lay out its header before the clicks, so that section positions
        // and sizes are settled.
        QCoreApplication::processEvents();
        QTableView* view = TableView(*dialog);
        for (int click = 0; click < c.clicks; ++click) {
            ClickHeader(view, c.column);
        }
        // Checks that the sort arrow moved to the clicked column, in addition to the order of the
        // rows.
        EXPECT_EQ(view->horizontalHeader()->sortIndicatorSection(), c.column);
        EXPECT_EQ(ShownColumn(view, CDeviceRows::COLUMN_IP), c.addresses)
            << "column " << c.column << ", " << c.clicks << " click(s)";
    }
}

TEST_F(DialogTableTest, ResultCellsAreTintedByKindAndKeepTheirText)
{
    using KIND = CListDeviceTable::RESULT_KIND;
    struct CASE
    {
        // A captureless lambda converts to this function pointer. The text is fetched inside the
        // language loop, after SetResourceLanguage, so each language is checked with its own
        // wording.
        std::string (*text)();
        KIND kind;
        const char* what;
    };
    const CASE cases[] = {
        {[] { return CConfigRun::ResultText(CConfigRun::RESULT_SUCCESS); },
         CListDeviceTable::RESULT_SUCCESS, "success"},
        {[] { return CConfigRun::ResultText(CConfigRun::RESULT_PRODUCT_TYPE); },
         CListDeviceTable::RESULT_NOT_TRIED, "product type"},
        {[] { return LoadResString(1047); }, CListDeviceTable::RESULT_NOT_TRIED, "not started"},
        {[] { return CConfigRun::ResultText(CConfigRun::RESULT_CONTENT); },
         CListDeviceTable::RESULT_FAILURE, "content"},
        {[] { return CConfigRun::ResultText(CConfigRun::RESULT_IMPORT_FAILED); },
         CListDeviceTable::RESULT_FAILURE, "import failed"},
        {[] { return CConfigRun::ResultText(CConfigRun::RESULT_DISCONNECTED); },
         CListDeviceTable::RESULT_FAILURE, "disconnected"},
        {[] { return CConfigRun::ResultText(CConfigRun::RESULT_LOGIN_WRONG); },
         CListDeviceTable::RESULT_FAILURE, "login"},
        {[] { return CConfigRun::ResultText(CConfigRun::RESULT_FAILED); },
         CListDeviceTable::RESULT_FAILURE, "failed"},
        {[] { return std::string(); }, CListDeviceTable::RESULT_NONE, "no result"},
    };
    // Three tints, none alike.
    const QColor success = CListDeviceTable::ResultColour(CListDeviceTable::RESULT_SUCCESS);
    const QColor notTried = CListDeviceTable::ResultColour(CListDeviceTable::RESULT_NOT_TRIED);
    const QColor failure = CListDeviceTable::ResultColour(CListDeviceTable::RESULT_FAILURE);
    // ASSERT stops here, since comparing tints against an invalid colour would prove nothing.
    ASSERT_TRUE(success.isValid() && notTried.isValid() && failure.isValid());
    EXPECT_NE(success, notTried);
    EXPECT_NE(success, failure);
    EXPECT_NE(notTried, failure);

    // The tint must follow the result text in either language, although the texts differ between
    // them.
    for (int language : {2057, 2052}) {
        SetResourceLanguage(language);
        auto dialog = Open();
        AddDevice(*dialog, NewRecord(Mac(1).c_str(), "10.0.0.1"));
        // A tint from the result before goes with it.
        dialog->DeviceTable().SetText(0, CDeviceRows::COLUMN_RESULT, "Success!");
        for (const CASE& c : cases) {
            // Each case sets its text over the one before, so a tint left from the last case would
            // show up as a wrong colour.
            const std::string text = c.text();
            dialog->DeviceTable().SetText(0, CDeviceRows::COLUMN_RESULT, text);
            const QModelIndex cell =
                TableView(*dialog)->model()->index(0, CDeviceRows::COLUMN_RESULT);
            // Tinting must not alter the text the model gives for display.
            EXPECT_EQ(cell.data().toString().toStdString(), text) << c.what;
            const QVariant tint = cell.data(Qt::BackgroundRole);
            // No result means no background at all: the failure tint of the case before must be
            // removed, not just changed.
            if (c.kind == CListDeviceTable::RESULT_NONE) {
                EXPECT_FALSE(tint.isValid()) << c.what << ", language " << language;
                continue;
            }
            EXPECT_EQ(tint.value<QBrush>().color(), CListDeviceTable::ResultColour(c.kind))
                << c.what << ", language " << language;
            // Dark text on the light tint.
            EXPECT_LT(cell.data(Qt::ForegroundRole).value<QBrush>().color().lightness(), 80)
                << c.what;
        }
        // The rest of the row is not tinted.
        EXPECT_FALSE(TableView(*dialog)
                         ->model()
                         ->index(0, CDeviceRows::COLUMN_IP)
                         .data(Qt::BackgroundRole)
                         .isValid());
    }
}

namespace {

// What a column's cells need to be drawn whole.
int CellsNeed(QTableView* view, int column)
{
    // QTableView declares sizeHintForColumn protected. The call goes through the public base
    // declaration and still dispatches to QTableView's override.
    return static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column);
}

// Every cell and header whole, the columns within the view, no horizontal
// scroll bar. columnsThatMayElide: a column that gave way to the others.
void ExpectWholeColumns(QTableView* view, const std::vector<int>& columnsThatMayElide,
                        const std::string& when)
{
    QHeaderView* header = view->horizontalHeader();
    // The style's header margin applies on each side of a title, hence twice the margin below.
    const int margin = view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int columns = view->model()->columnCount();
    for (int column = 0; column < columns; ++column) {
        const bool mayElide = std::find(columnsThatMayElide.begin(), columnsThatMayElide.end(),
                                        column) != columnsThatMayElide.end();
        if (!mayElide) {
            // Only the columns not allowed to give way must be as wide as their widest cell.
            EXPECT_GE(view->columnWidth(column), CellsNeed(view, column))
                << "column " << column << " cut " << when;
        }
        const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
        // Header titles must fit in every column, including one that may elide its cells.
        EXPECT_GE(header->sectionSize(column),
                  header->fontMetrics().horizontalAdvance(title) + 2 * margin)
            << "header " << column << " cut " << when;
    }
    const int last = columns - 1;
    // The right edge of the last column must lie within the viewport, so no column runs past the
    // visible area.
    EXPECT_LE(view->columnViewportPosition(last) + view->columnWidth(last),
              view->viewport()->width())
        << when;
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible()) << when;
}

} // namespace

TEST_F(DialogTableTest, ResultColumnShowsEveryResultWholeAtTheDefaultSize)
{
    // One row per result string, loaded by resource id so that each language's wording is
    // measured.
    const int resultIds[] = {1011, 1013, 1014, 1015, 1016, 1030, 1047};
    for (int language : {2057, 2052}) {
        SetResourceLanguage(language);
        auto dialog = Open();
        dialog->show();
        QCoreApplication::processEvents();
        QTableView* view = TableView(*dialog);
        // Addresses and versions as long as they come, one row per result.
        int index = 0;
        for (int id : resultIds) {
            // Three-digit last parts (200 to 206), a beta version and a build number widen the
            // address and version columns.
            DEVICE_SEARCH_INFO* record =
                NewRecord(Mac(index).c_str(),
                          ("192.168.100." + std::to_string(200 + index)).c_str(), "4.0.1beta");
            record->build = 12345;
            std::strncpy(record->devName, "Loading bay 12", sizeof(record->devName) - 1);
            std::strncpy(record->productModel, "IPC2124-S", sizeof(record->productModel) - 1);
            AddDevice(*dialog, record);
            // Each result goes to row 0, the device just added.
            dialog->DeviceTable().SetText(0, CDeviceRows::COLUMN_RESULT, LoadResString(id));
            ++index;
        }
        QCoreApplication::processEvents();
        const std::string when = "language " + std::to_string(language);
        ExpectWholeColumns(view, {}, when);

        // Sorting by another column moves the arrow, not the result column.
        ClickHeader(view, CDeviceRows::COLUMN_VERSION);
        QCoreApplication::processEvents();
        ExpectWholeColumns(view, {}, "sorted by version, " + when);

        // A name as long as a device may give: it gives way, nothing else does.
        DEVICE_SEARCH_INFO* record = NewRecord(Mac(99).c_str(), "192.168.100.99");
        // Fills every byte of the name but the last with 'W', a wide letter, so the name is as
        // long as the field allows.
        std::memset(record->devName, 'W', sizeof(record->devName) - 1);
        AddDevice(*dialog, record);
        QCoreApplication::processEvents();
        ExpectWholeColumns(view, {CDeviceRows::COLUMN_NAME}, "with a long name, " + when);

        // The least window the dialog allows keeps the same width.
        dialog->resize(dialog->minimumSize());
        QCoreApplication::processEvents();
        ExpectWholeColumns(view, {CDeviceRows::COLUMN_NAME}, "at the least size, " + when);
    }
}

TEST_F(DialogTableTest, CountsTakeTheirOneOrManyFormInBothLanguages)
{
    struct CASE
    {
        int language;
        int count;
        const char* text;
    };
    // In 2057, 0, 2 and 21 take the plural and only 1 the singular; 21 shows the rule is not about
    // the last digit. In 2052, one form serves every count.
    const CASE cases[] = {
        {2057, 0, "0 devices"},   {2057, 1, "1 device"}, {2057, 2, "2 devices"},
        {2057, 21, "21 devices"}, {2052, 0, "0 台设备"}, {2052, 1, "1 台设备"},
        {2052, 2, "2 台设备"},
    };
    for (const CASE& c : cases) {
        SetResourceLanguage(c.language);
        EXPECT_EQ(CMoravelDlg::DeviceCountText(c.count).toStdString(), c.text);
    }
}

TEST_F(DialogTableTest, SummaryCountsEachResultInTheDialogsLanguage)
{
    // Each journal entry takes its result text from its code in the current language, so it is
    // built after SetResourceLanguage in the loop.
    auto device = [](int32_t code) {
        JOURNAL_DEVICE d;
        d.code = code;
        d.result = CConfigRun::ResultText(code);
        return d;
    };
    struct CASE
    {
        int language;
        std::vector<int32_t> codes;
        const char* summary;
    };
    // The cases list the results by code, 0 before 4 before 6, each with the number of devices
    // that had it. An empty list gives only the count, with no colon.
    const CASE cases[] = {
        {2057, {0}, "1 device: 1 Success!"},
        {2057, {0, 6, 0}, "3 devices: 2 Success!, 1 Username or password wrong!"},
        // As many of each: the lower code first.
        {2057, {4, 0}, "2 devices: 1 Success!, 1 Disconnected!"},
        {2057, {}, "0 devices"},
        // A list in Chinese: its own colon and commas, no full stop inside.
        {2052, {0}, "1 台设备：1 配置成功"},
        {2052, {0, 6, 0, 4}, "4 台设备：2 配置成功，1 网络断开，1 用户名或密码错误"},
    };
    for (const CASE& c : cases) {
        SetResourceLanguage(c.language);
        std::vector<JOURNAL_DEVICE> devices;
        for (int32_t code : c.codes) {
            devices.push_back(device(code));
        }
        // SummaryText is static, so it works from the entries alone, with no dialog open.
        EXPECT_EQ(CMoravelDlg::SummaryText(devices).toStdString(), c.summary);
    }
}

TEST_F(DialogTableTest, FileDialogFiltersReadAsTheStringTableGivesThem)
{
    struct CASE
    {
        std::string table;
        const char* filter;
    };
    // A table filter is description|pattern pairs ending in ||. These turn into Qt's "description
    // (pattern)" form, joined by ";;". A description that already holds its pattern in brackets is
    // kept as it is.
    const CASE cases[] = {
        {LoadResString(1031, 2057), "Upgrade File(*.fac)"},
        {LoadResString(1031, 2052), "升级文件(*.fac)"},
        // A description without its pattern gets it.
        {"Profiles|*.fac||", "Profiles (*.fac)"},
        {"Profiles(*.fac)|*.fac|All files|*||", "Profiles(*.fac);;All files (*)"},
    };
    for (const CASE& c : cases) {
        // The table text is printed on failure to tell the cases apart.
        EXPECT_EQ(CMoravelDlg::FileDialogFilter(QString::fromStdString(c.table)).toStdString(),
                  c.filter)
            << c.table;
    }
}
