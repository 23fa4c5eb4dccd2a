// moravel: the dialog. The process ends when it closes.
#include "CMoravelApp.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// Shown by --help and -h. Kept free of Qt so it works without a display.
const char HELP[] =
    "Usage: moravel [--help | --version]\n"
    "The dialog at the end of an IP-camera production line: it finds the cameras on the LAN,\n"
    "lists them, and pushes one customer's factory profile (*.fac) to every ticked camera at\n"
    "once, writing each camera's result into its row.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Environment:\n"
    "  MORAVEL_SEARCH_TARGETS  HOST:PORT,... probe only these addresses instead of the search\n"
    "                          group on every interface\n"
    "  MORAVEL_JOURNAL         where runs are recorded: sqlite:PATH, postgresql://... or off\n"
    "  MORAVEL_STATION         the station's name in the journal (default: the host name)\n"
    "  MORAVEL_LOG_LEVEL       1 progress and up, 2 failed steps and up, 3 failed devices only\n"
    "  MORAVEL_LOG_FILE        another log file, or none when empty\n";

} // namespace

// Options are checked before QApplication is built, so nothing here needs a display or Qt's own
// argument handling.
int main(int argc, char* argv[])
{
    // Answered before Qt starts, so they need no display (the man page is
    // made from them at build time).
    for (int i = 1; i < argc; ++i) {
        // Arguments are scanned left to right and the first known option wins. For example,
        // "--version -h" prints the version, and unknown arguments are passed on to Qt.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HELP, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            // MORAVEL_VERSION goes through %s, so it must be a C string.
            std::printf("moravel %s\n", MORAVEL_VERSION);
            return 0;
        }
    }
    // Built first, because the app object makes widgets. argc is passed by reference so Qt can
    // remove the arguments it takes.
    QApplication application(argc, argv);
    CMoravelApp app;
    app.InitInstance();
    // InitInstance returns only once the dialog has closed, and the status it leaves becomes the
    // process's exit code.
    return app.ExitStatus();
}
