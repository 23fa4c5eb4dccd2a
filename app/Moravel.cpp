// moravel: the dialog. Start-up installs the crash-dump writer, chooses the
// language and runs the dialog modally; the process ends when it closes.
#include "CCrashDump.h"
#include "CLogger.h"
#include "CMoravelDlg.h"
#include "MessageBox.h"
#include "StringTable.h"
#include "UiLanguage.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char* argv[])
{
    CCrashDump::Install(nullptr, nullptr);

    int language = GetUserDefaultUILanguage();
    MORAVEL_LOG(1, "current language 0x%04X", language);
    SetResourceLanguage(ResourceLanguageFor(language));

    QApplication application(argc, argv);
    SetMessageBoxHandler([](const std::string& text) {
        QMessageBox::information(QApplication::activeWindow(), QString(),
                                 QString::fromStdString(text));
    });
    {
        CMoravelDlg dialog;
        dialog.exec();
    }
    SetMessageBoxHandler({});
    return 0;
}
