#include "CMoravelApp.h"

#include "CCrashDump.h"
#include "CLogger.h"
#include "CMoravelDlg.h"
#include "CStopSignals.h"
#include "MessageBox.h"
#include "OpenFilesLimit.h"
#include "StringTable.h"
#include "UiLanguage.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace {

// Touched on the GUI thread only.
std::deque<QString> g_pendingBoxes;
bool g_showingBox = false;
QString g_shownText; // the box on screen, while g_showingBox

// Every configuration thread of a run may meet the same problem: the
// operator reads a text once, not once per device.
bool AlreadyPending(const QString& text)
{
    return (g_showingBox && g_shownText == text) ||
           std::find(g_pendingBoxes.begin(), g_pendingBoxes.end(), text) != g_pendingBoxes.end();
}

void ShowPendingBoxes()
{
    // A box raised while one is open (its modal loop runs queued calls)
    // waits for it instead of stacking on top.
    if (g_showingBox) {
        return;
    }
    g_showingBox = true;
    while (!g_pendingBoxes.empty()) {
        g_shownText = g_pendingBoxes.front();
        g_pendingBoxes.pop_front();
        QMessageBox::information(QApplication::activeWindow(), QString(), g_shownText);
    }
    g_showingBox = false;
    g_shownText.clear();
}

} // namespace

void CMoravelApp::ShowOnGuiThread(const std::string& text)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        MORAVEL_LOG(2, "message box: %s", text.c_str());
        return;
    }
    auto show = [shown = QString::fromStdString(text)] {
        if (AlreadyPending(shown)) {
            return;
        }
        g_pendingBoxes.push_back(shown);
        ShowPendingBoxes();
    };
    if (QThread::currentThread() == application->thread()) {
        show();
    } else {
        // Dropped unshown if the program quits first; nothing to free.
        QMetaObject::invokeMethod(application, show, Qt::QueuedConnection);
    }
}

bool CMoravelApp::InitInstance()
{
    CCrashDump::Install(nullptr, nullptr);
    // One socket per device in a run, and a run may hold a thousand.
    MORAVEL_LOG(1, "open files limit %llu", static_cast<unsigned long long>(RaiseOpenFilesLimit()));

    int language = GetUserDefaultUILanguage();
    MORAVEL_LOG(1, "current language 0x%04X", language);
    SetResourceLanguage(ResourceLanguageFor(language));

    SetMessageBoxHandler(&CMoravelApp::ShowOnGuiThread);
    {
        // Routed networks and simulators: where the search probes besides
        // (or instead of) the multicast group.
        CMoravelDlg dialog(nullptr, ParseSearchTargets(std::getenv("MORAVEL_SEARCH_TARGETS")));
        {
            // SIGINT and SIGTERM stop a run as the Stop button does and close
            // the window; gone before the dialog, so nothing reaches it late.
            CStopSignals stopSignals([&dialog](int signal) {
                QMetaObject::invokeMethod(
                    &dialog, [&dialog, signal] { dialog.OnStopSignal(signal); },
                    Qt::QueuedConnection);
            });
            dialog.exec();
        }
        m_exitStatus = dialog.SignalExitStatus();
    }
    SetMessageBoxHandler({});
    return false;
}
