#pragma once

namespace CLI {
class App;
}

// "push --profile FILE [--product-type NAME|auto] [--user NAME]
// [--password TEXT | --password-file FILE|-] (--all | --mac MAC...) [--expect N]
// [--wait SECONDS] [--target HOST:PORT]... [--json]": the dialog's "Set
// default configuration" run on the devices found. Exit status 0 all
// "Success!", 1 another result, nothing chosen or --expect not met, 2 a usage
// or profile error, an unknown product type or a requested MAC not found.
void AddPushCommand(CLI::App& app, int& exitCode);
