#include "CMoravelApp.h"

#include "CCrashDump.h"
#include "CLogger.h"
#include "CMoravelDlg.h"
#include "MessageBox.h"
#include "OpenFilesLimit.h"
#include "StringTable.h"
#include "UiLanguage.h"

#include <QApplication>
#include <QMessageBox>

bool CMoravelApp::InitInstance()
{
    CCrashDump::Install(nullptr, nullptr);
    // One socket per device in a run, and a run may hold a thousand.
    MORAVEL_LOG(1, "open files limit %llu", static_cast<unsigned long long>(RaiseOpenFilesLimit()));

    int language = GetUserDefaultUILanguage();
    MORAVEL_LOG(1, "current language 0x%04X", language);
    SetResourceLanguage(ResourceLanguageFor(language));

    SetMessageBoxHandler([](const std::string& text) {
        QMessageBox::information(QApplication::activeWindow(), QString(),
                                 QString::fromStdString(text));
    });
    {
        CMoravelDlg dialog;
        dialog.exec();
    }
    SetMessageBoxHandler({});
    return false;
}
