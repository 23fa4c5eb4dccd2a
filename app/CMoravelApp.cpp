/*
 * Starts the application: crash dumps, resource language and message-box routing are set up, then
 * the dialog runs modally.
 */
#include "CMoravelApp.h"

#include "CCrashDump.h"
#include "CLogger.h"
#include "CMoravelDlg.h"
#include "MessageBox.h"
#include "StringTable.h"
#include "UiLanguage.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>

bool CMoravelApp::InitInstance()
{
    // Installed first, with the default name and folder, so that a crash anywhere later is
    // covered.
    CCrashDump::Install(nullptr, nullptr);

    int language = GetUserDefaultUILanguage();
    MORAVEL_LOG(1, "current language 0x%04X", language);
    SetResourceLanguage(ResourceLanguageFor(language));

    SetMessageBoxHandler([](const std::string& text) {
        QMessageBox::information(QApplication::activeWindow(), QString(),
                                 QString::fromStdString(text));
    });
    {
        // Routed networks and simulators: where the search probes besides
        // (or instead of) the multicast group.
        CMoravelDlg dialog(nullptr, ParseSearchTargets(std::getenv("MORAVEL_SEARCH_TARGETS")));
        dialog.exec();
    }
    // Cleared after the dialog's scope has ended, so later messages no longer go through the
    // lambda.
    SetMessageBoxHandler({});
    return false;
}
