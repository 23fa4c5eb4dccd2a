// Saves a picture of the dialog after a run against whatever answers the
// search: screenshot LANGUAGE(2052|2057) OUTPUT.png PROFILE.fac [MENU.png];
// MENU.png shows the table's context menu open over the same dialog.
#include "CMoravelDlg.h"
#include "CommandRunner.h"
#include "StringTable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

namespace {

void Pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        return 2;
    }
    SetCommandRunner([](const std::vector<std::string>&) {});
    SetResourceLanguage(std::atoi(argv[1]));
    QApplication application(argc, argv);
    CMoravelDlg dialog(nullptr, ParseSearchTargets(std::getenv("MORAVEL_SEARCH_TARGETS")));
    dialog.OnInitDialog();
    dialog.show();
    Pump(2500);
    dialog.SetProfilePath(argv[3]);
    dialog.LoadProfileFile();
    if (dialog.Profile().HasImages()) {
        dialog.ShowTitlePreview();
    }
    dialog.OnSelectAll();
    dialog.OnSetDefaultConfig();
    QElapsedTimer timer;
    timer.start();
    while (dialog.IsRunning() && timer.elapsed() < 60000) {
        Pump(100);
    }
    Pump(300);
    if (!dialog.grab().save(argv[2])) {
        return 1;
    }
    if (argc < 5) {
        return 0;
    }
    // The menu is a window of its own: painted onto the dialog's picture where
    // it opened.
    auto* table = dialog.findChild<QTableWidget*>("1000");
    QMenu* menu = dialog.CreateResultsMenu();
    const QPoint at = table->mapTo(&dialog, QPoint(table->width() / 3, table->height() / 3));
    menu->popup(dialog.mapToGlobal(at));
    Pump(300);
    QPixmap picture = dialog.grab();
    QPainter painter(&picture);
    painter.drawPixmap(at, menu->grab());
    painter.end();
    return picture.save(argv[4]) ? 0 : 1;
}
