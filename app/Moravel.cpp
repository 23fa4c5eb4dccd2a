// moravel: the dialog. The process ends when it closes.
#include "CMoravelApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    CMoravelApp app;
    app.InitInstance();
    return app.ExitStatus();
}
