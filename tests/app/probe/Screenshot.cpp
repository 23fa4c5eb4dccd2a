// Saves pictures of the dialog during and after a run against whatever
// answers the search:
//   screenshot LANGUAGE(2052|2057) PROFILE.fac DEVICES [--running FILE.png]
//              [--default FILE.png] [--menu FILE.png] [--laptop FILE.png]
//              [--automatic FILE.png]
// DEVICES: how many rows to wait for before the run. --running: while one
// device is still at work; --default: after the run at the default size;
// --menu: the same with the table's context menu open; --laptop: the
// window filling the screen's free area (run it on a 1366x768 screen);
// --automatic: instead of a run, the "Automatic" box ticked, while one device
// is still at work (give it a journal that has not seen these devices).
#include "CDeviceRows.h"
#include "CMoravelDlg.h"
#include "CommandRunner.h"
#include "StringTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTableView>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

// Handles events until done() holds, at most limitMs.
bool ProcessUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Lets layouts and the table's columns settle after a change.
void Settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

int Results(CMoravelDlg& dialog)
{
    int shown = 0;
    for (int row = 0; row < dialog.DeviceTable().RowCount(); ++row) {
        shown += !dialog.DeviceTable().Text(row, CDeviceRows::COLUMN_RESULT).empty();
    }
    return shown;
}

// The line under the table counts what the journal holds, a moment after
// the rows show it: the picture waits for it (English only).
void CountedInJournal(CMoravelDlg& dialog, int done)
{
    const QString counted = QString::number(done) + " of ";
    ProcessUntil([&] { return dialog.ProgressText().startsWith(counted); }, 10000);
}

bool Save(const QPixmap& picture, const std::string& path)
{
    if (picture.save(QString::fromStdString(path))) {
        return true;
    }
    std::fprintf(stderr, "screenshot: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    std::map<std::string, std::string> outputs;
    for (int i = 4; i + 1 < argc; i += 2) {
        outputs[argv[i]] = argv[i + 1];
    }
    if (argc < 4 || (argc - 4) % 2 != 0) {
        std::fprintf(stderr, "usage: screenshot LANGUAGE PROFILE.fac DEVICES [--running FILE] "
                             "[--default FILE] [--menu FILE] [--laptop FILE] [--automatic FILE]\n");
        return 2;
    }
    SetCommandRunner([](const std::vector<std::string>&) {});
    SetResourceLanguage(std::atoi(argv[1]));
    QApplication application(argc, argv);
    CMoravelDlg dialog(nullptr, ParseSearchTargets(std::getenv("MORAVEL_SEARCH_TARGETS")));
    dialog.OnInitDialog();
    dialog.show();
    const int devices = std::atoi(argv[3]);
    if (!ProcessUntil([&] { return dialog.DeviceTable().RowCount() >= devices; }, 20000)) {
        std::fprintf(stderr, "screenshot: %d of %d devices found\n",
                     dialog.DeviceTable().RowCount(), devices);
        return 1;
    }
    dialog.SetProfilePath(argv[2]);
    dialog.LoadProfileFile();
    if (dialog.Profile().HasImages()) {
        dialog.ShowTitlePreview();
    }
    if (outputs.count("--automatic")) {
        auto* automatic = dialog.findChild<QCheckBox*>("1052");
        automatic->click();
        ProcessUntil([&] { return Results(dialog) >= devices - 1; }, 60000);
        CountedInJournal(dialog, devices - 1);
        Settle();
        if (!dialog.IsAutomatic() || !Save(dialog.grab(), outputs["--automatic"])) {
            std::fprintf(stderr, "screenshot: no picture of the automatic mode\n");
            return 1;
        }
        automatic->click();
        return ProcessUntil([&] { return !dialog.IsRunning(); }, 60000) ? 0 : 1;
    }
    dialog.OnSelectAll();
    dialog.OnSetDefaultConfig();
    if (outputs.count("--running")) {
        // The fleet's slowest camera keeps the run open a few seconds.
        ProcessUntil([&] { return !dialog.IsRunning() || Results(dialog) >= devices - 1; }, 60000);
        CountedInJournal(dialog, devices - 1);
        Settle();
        if (!dialog.IsRunning()) {
            std::fprintf(stderr, "screenshot: the run ended before its picture\n");
            return 1;
        }
        if (!Save(dialog.grab(), outputs["--running"])) {
            return 1;
        }
    }
    if (!ProcessUntil([&] { return !dialog.IsRunning(); }, 60000)) {
        std::fprintf(stderr, "screenshot: the run did not end\n");
        return 1;
    }
    Settle();
    if (outputs.count("--default") && !Save(dialog.grab(), outputs["--default"])) {
        return 1;
    }
    if (outputs.count("--menu")) {
        // The menu is a window of its own: painted onto the dialog's picture
        // where it opened.
        auto* table = dialog.findChild<QTableView*>("1000");
        QMenu* menu = dialog.CreateResultsMenu();
        const QPoint at = table->mapTo(&dialog, QPoint(table->width() / 3, table->height() / 3));
        menu->popup(dialog.mapToGlobal(at));
        ProcessUntil([&] { return menu->isVisible(); }, 5000);
        Settle();
        QPixmap picture = dialog.grab();
        QPainter painter(&picture);
        painter.drawPixmap(at, menu->grab());
        painter.end();
        menu->close();
        if (!Save(picture, outputs["--menu"])) {
            return 1;
        }
    }
    if (outputs.count("--laptop")) {
        dialog.resize(dialog.screen()->availableGeometry().size());
        Settle();
        if (!Save(dialog.grab(), outputs["--laptop"])) {
            return 1;
        }
    }
    return 0;
}
