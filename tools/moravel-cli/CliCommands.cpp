/*
 * Holds the fixed table of commands, with their options and help texts, that both the parser and
 * the help read. CliCommands builds the table once, on its first call, and returns the same vector
 * each time after. The order of the entries is the order the help lists them. Options used by
 * several commands are defined once and copied into each command's option vector. Option values
 * are checked by the code that reads the options; this table only names the options and describes
 * them.
 */
#include "CliCommands.h"

// A const object at namespace scope would get internal linkage. The extern declaration in
// CliCommands.h, included above, gives these two external linkage, so other files can use the same
// objects. A nullptr value makes an option a flag. The names field puts the short and long
// spellings in one string, separated by a comma.
const CLI_OPTION CLI_VERBOSE{"-v,--verbose", nullptr, "Also show the log's lines"};
const CLI_OPTION CLI_QUIET{"-q,--quiet", nullptr, "Show errors only"};

namespace {

// These are shared by several commands but are not declared in the header, so they stay private to
// this file. The initializers are all constant expressions. Because COMMANDS is built only inside
// CliCommands, copying these objects into it does not depend on the order in which files' globals
// are set up.
const CLI_OPTION WAIT{"--wait", "SECONDS", "Search for at most SECONDS (default 3)"};
// The fourth field, many, is true, so the parser takes several HOST:PORT values after one
// --target, as in --target a:1 b:2. TARGET is shared by discover, push and watch.
const CLI_OPTION TARGET{"--target", "HOST:PORT", "Probe this address, not the group (repeatable)",
                        true};
// Shared by push, watch and history, so the text of --journal stays the same in each command's
// help.
const CLI_OPTION JOURNAL{"--journal", "URL", "sqlite:PATH, postgresql://... or off"};

} // namespace

// The reference stays valid for the whole program, because the vector is a function-local static.
// Callers may keep pointers into it.
const std::vector<CLI_COMMAND>& CliCommands()
{
    // Each entry is {name, summary, usage, options, footer}. Adjacent string literals join into
    // one string per field. The usage has no final newline, while each footer ends in one. The
    // inline options are brace-initialized CLI_OPTION values whose many field stays false unless a
    // fourth value is given. inspect's "FILE" is a positional with many set. push and watch each
    // spell out their profile, password, jobs and timeout options again, so a change to one must
    // be made in both. The defaults and limits stated here, such as 3 seconds, 3600, 256 jobs and
    // 120 seconds, are only text and are not read by anything in this file.
    static const std::vector<CLI_COMMAND> COMMANDS = {
        {"discover",
         "Search the network and list the devices that answer",
         "  moravel-cli discover [--wait SECONDS] [--expect N] [--target HOST:PORT]...\n"
         "                       [--json] [-v | -q]",
         {WAIT,
          {"--expect", "N", "End the search once N devices have answered"},
          TARGET,
          {"--json", nullptr, "Print one JSON array instead of a table"},
          CLI_VERBOSE,
          CLI_QUIET},
         "The search probes the multicast group on every interface, or only the --target\n"
         "addresses (or those of MORAVEL_SEARCH_TARGETS) when given. --wait is at most\n"
         "3600.\n"
         "\n"
         "Exit status:\n"
         "  0  the search ran, whatever it found\n"
         "  2  a usage error\n"
         "\n"
         "Examples:\n"
         "  moravel-cli discover\n"
         "  moravel-cli discover --expect 4 --wait 10\n"
         "  moravel-cli discover --target 10.1.2.3:18311 --json\n"},
        {"push",
         "Configure the chosen devices with a profile",
         "  moravel-cli push --profile FILE [--profile-sha256 HEX]\n"
         "                   [--product-type NAME|auto] [--user NAME]\n"
         "                   [--password TEXT | --password-file FILE|-]\n"
         "                   (--all | --mac MAC... | --failed-in RUN) [--expect N]\n"
         "                   [--skip-done] [--jobs N] [--device-timeout SECONDS]\n"
         "                   [--report FILE.csv|FILE.json] [--journal URL]\n"
         "                   [--wait SECONDS] [--target HOST:PORT]... [--json] [-v | -q]",
         {{"--profile", "FILE", "Profile file (*.fac)"},
          {"--profile-sha256", "HEX", "Refuse the profile unless its SHA-256 is HEX"},
          {"--product-type", "NAME|auto", "Product type (default: the first by name)"},
          {"--user", "NAME", "Login name (default admin)"},
          {"--password", "TEXT", "Password (prefer --password-file, see below)"},
          {"--password-file", "FILE|-", "Read the password from FILE (- standard input)"},
          {"--all", nullptr, "Configure every device that answers"},
          {"--mac", "MAC", "Configure the device with this MAC (repeatable)", true},
          {"--failed-in", "RUN", "Retry the devices of that run (an id, or last)"},
          {"--expect", "N", "Configure nothing unless N devices are chosen"},
          {"--skip-done", nullptr, "Leave out devices already configured with this profile"},
          {"--jobs", "N", "Devices configured at once (default 256; 0: all)"},
          {"--device-timeout", "SECONDS", "Time a device's whole job may take (default 120)"},
          {"--report", "FILE", "Write the run's report (FILE.csv or FILE.json)"},
          JOURNAL,
          WAIT,
          TARGET,
          {"--json", nullptr, "Print one JSON array instead of a table"},
          CLI_VERBOSE,
          CLI_QUIET},
         "The search ends once every --mac or --failed-in device has answered, or once\n"
         "--expect N devices are chosen; --wait (at most 3600) is its ceiling.\n"
         "--failed-in picks the devices without \"Success!\" in that run of the journal.\n"
         "--skip-done leaves out the devices whose latest result in the journal with this\n"
         "profile's SHA-256 is \"Success!\", and says how many.\n"
         "Ctrl-C (SIGINT or SIGTERM) starts no further device; the devices at work\n"
         "finish, the others get \"Not started!\". A second Ctrl-C abandons the devices\n"
         "at work. The table, report and journal are written either way.\n"
         "With --product-type auto each device gets the product type named as its own.\n"
         "\n"
         "The password comes from --password, else --password-file (its first line), else\n"
         "the environment variable MORAVEL_PASSWORD, else the dialog's default.\n"
         "--password-file and MORAVEL_PASSWORD are the advised ways: other users of the\n"
         "computer can read a --password in the process list while the program starts.\n"
         "A MAC may be written 00:1A:2B:00:00:01, 00-1a-2b-00-00-01 or 001A2B000001. The\n"
         "journal is --journal URL, else MORAVEL_JOURNAL, else the station's own.\n"
         "\n"
         "Exit status:\n"
         "  0    every chosen device got \"Success!\"\n"
         "  1    a device got another result, no device was chosen or --expect was not met\n"
         "  2    a usage error, a profile that cannot be loaded or has another SHA-256, an\n"
         "       unknown product type, a MAC not found, or a journal that cannot be read\n"
         "  130  stopped by SIGINT (143: by SIGTERM)\n"
         "\n"
         "Examples:\n"
         "  moravel-cli push --profile acme.fac --all --expect 30\n"
         "  moravel-cli push --profile acme.fac --mac 00:1A:2B:00:00:01 \\\n"
         "      --password-file pw.txt\n"
         "  moravel-cli push --profile acme.fac --failed-in last --report retry.csv\n"},
        {"watch",
         "Configure every device as it appears, hands-free",
         "  moravel-cli watch --profile FILE [--profile-sha256 HEX]\n"
         "                    [--product-type NAME|auto] [--user NAME]\n"
         "                    [--password TEXT | --password-file FILE|-] [--force]\n"
         "                    [--retries N] [--probe-every SECONDS] [--jobs N]\n"
         "                    [--device-timeout SECONDS] [--duration SECONDS]\n"
         "                    [--journal URL] [--target HOST:PORT]... [--json] [-v | -q]",
         {{"--profile", "FILE", "Profile file (*.fac)"},
          {"--profile-sha256", "HEX", "Refuse the profile unless its SHA-256 is HEX"},
          {"--product-type", "NAME|auto", "Product type (default: the first by name)"},
          {"--user", "NAME", "Login name (default admin)"},
          {"--password", "TEXT", "Password (prefer --password-file, see push --help)"},
          {"--password-file", "FILE|-", "Read the password from FILE (- standard input)"},
          {"--force", nullptr, "Configure devices the journal has done with this profile"},
          {"--retries", "N", "Tries after a failure, 5 s apart at least (default 2)"},
          {"--probe-every", "SECONDS", "Search again every SECONDS (default 1, at least 0.2)"},
          {"--jobs", "N", "Devices configured at once (default 256; 0: all)"},
          {"--device-timeout", "SECONDS", "Time a device's whole job may take (default 120)"},
          {"--duration", "SECONDS", "Stop after SECONDS (default: at Ctrl-C)"},
          JOURNAL,
          TARGET,
          {"--json", nullptr, "Print one JSON object per attempt instead of a line"},
          CLI_VERBOSE,
          CLI_QUIET},
         "Every device that answers is configured as soon as it is seen, with the same\n"
         "checks, payloads, product-type rules, jobs limit and deadlines as push; a\n"
         "device whose latest result with this profile's SHA-256 is \"Success!\" is left\n"
         "alone unless --force is given. A device that leaves and comes back is the same\n"
         "device. Each attempt is printed as it happens: time, IP address, MAC, name,\n"
         "product type, result and reason, or with --json the keys of push --json plus\n"
         "time and attempt. The journal holds one run of kind watch, a record per\n"
         "attempt. Ctrl-C stops as it stops push, then the summary of the devices met.\n"
         "\n"
         "Exit status:\n"
         "  0    every device met ended with \"Success!\"\n"
         "  1    a device met ended with another result\n"
         "  2    a usage error, a profile that cannot be loaded or has another SHA-256,\n"
         "       an unknown product type, or a journal that cannot be read\n"
         "  130  stopped by SIGINT with a device abandoned or not started (143: SIGTERM)\n"
         "\n"
         "Examples:\n"
         "  moravel-cli watch --profile acme.fac --password-file pw.txt\n"
         "  moravel-cli watch --profile acme.fac --duration 28800 --json >line.jsonl\n"
         "  moravel-cli watch --profile acme.fac --profile-sha256 3f5e... --retries 5\n"},
        {"history",
         "Show the runs recorded in the journal",
         "  moravel-cli history [--run ID|last] [--mac MAC] [--since YYYY-MM-DD]\n"
         "                      [--failed] [--limit N] [--journal URL] [--json | --csv]",
         {{"--run", "ID|last", "One run's device results (last: the latest)"},
          {"--mac", "MAC", "One device's results in every run"},
          {"--since", "YYYY-MM-DD", "Only runs started that day or later (UTC)"},
          {"--failed", nullptr, "Only results that are not \"Success!\""},
          {"--limit", "N", "At most N rows (default 0: all)"},
          JOURNAL,
          {"--json", nullptr, "Print the rows as one JSON array"},
          {"--csv", nullptr, "Print the rows as CSV"},
          CLI_VERBOSE,
          CLI_QUIET},
         "Exit status:\n"
         "  0  the rows were printed (none when the station has no journal yet)\n"
         "  2  a usage error, a journal that cannot be read, or a run it does not hold\n"
         "\n"
         "Examples:\n"
         "  moravel-cli history\n"
         "  moravel-cli history --run last --failed\n"
         "  moravel-cli history --mac 00:1A:2B:00:00:01 --csv\n"},
        {"inspect",
         "Print what a profile holds, as Browse loads it",
         "  moravel-cli inspect FILE [--json]",
         {{"FILE", nullptr, "Profile file (*.fac)", true},
          {"--json", nullptr, "Print one JSON object"},
          CLI_VERBOSE,
          CLI_QUIET},
         "Exit status:\n"
         "  0  the profile was printed\n"
         "  2  a usage error, or a profile that cannot be opened, loaded or parsed\n"
         "\n"
         "Examples:\n"
         "  moravel-cli inspect acme.fac\n"
         "  moravel-cli inspect acme.fac --json\n"},
        {"pack",
         "Write a profile file (*.fac)",
         "  moravel-cli pack --customer CODE --customer-config FILE\n"
         "                   [--image [SLOT=]FILE]... [--product-type NAME=FILE]...\n"
         "                   --output FILE",
         {{"--customer", "CODE", "Customer code (at most 63 bytes)"},
          {"--customer-config", "FILE", "Configuration text common to every product type"},
          {"--image", "[SLOT=]FILE", "Image for a slot (repeatable; slots below)", true},
          {"--product-type", "NAME=FILE", "A product type and its text (repeatable)", true},
          {"--output", "FILE", "Profile file to write"},
          CLI_VERBOSE,
          CLI_QUIET},
         "Image slots: loginLogo, titleLogo, TabletLogo, start, wallpaper. Without SLOT=\n"
         "the file's name picks the slot: a name holding \"title\" goes to titleLogo, else\n"
         "\"TabletLogo\", \"start\" and \"wallpaper\" to their slots, and \"icon\" to loginLogo.\n"
         "Configuration texts hold KEY=VALUE lines (a line with # is a comment); lines\n"
         "ending in LF alone are written with CR LF, as devices read them.\n"
         "\n"
         "Exit status:\n"
         "  0  the profile was written\n"
         "  2  a usage error, an input refused, or a file that cannot be read or written;\n"
         "     nothing is written then\n"
         "\n"
         "Examples:\n"
         "  moravel-cli pack --customer ACME --customer-config acme.cfg \\\n"
         "      --product-type IPC2124=ipc2124.cfg --output acme.fac\n"
         "  moravel-cli pack --customer ACME --customer-config acme.cfg \\\n"
         "      --image titleLogo=logo.png --image wallpaper=wall.jpg \\\n"
         "      --product-type IPC2124=ipc2124.cfg --output acme.fac\n"},
    };
    // Since C++11, the first call initializes the static exactly once, even if several threads
    // call at the same time.
    return COMMANDS;
}

// Printed after the command list. Like CLI_VERBOSE, it has external linkage through its extern
// declaration in the header. Its exit-status lines sum up those of each command's footer: status 1
// arises only for push and watch.
const char* const CLI_PROGRAM_FOOTER =
    "Run moravel-cli COMMAND --help for its options, exit status and examples.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  a device was not configured (push, watch)\n"
    "  2  a usage error, or a profile or journal that cannot be read\n"
    "\n"
    "Examples:\n"
    "  moravel-cli discover\n"
    "  moravel-cli push --profile acme.fac --all --expect 30\n"
    "  moravel-cli watch --profile acme.fac --password-file pw.txt\n"
    "  moravel-cli history --run last\n";
