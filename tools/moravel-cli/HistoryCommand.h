#pragma once

namespace CLI {
class App;
}

// "history [--run ID|last] [--mac MAC] [--since YYYY-MM-DD] [--failed]
// [--limit N] [--journal URL] [--json | --csv]": the journal's runs, or with
// --run or --mac its device results. Exit status 2 when the journal cannot be
// read.
void AddHistoryCommand(CLI::App& app, int& exitCode);
