#pragma once

namespace CLI {
class App;
}

// "push --profile FILE [--product-type NAME] [--user NAME] [--password TEXT]
// (--all | --mac MAC...) [--wait SECONDS] [--target HOST:PORT]... [--json]":
// the dialog's "Set default configuration" run on the devices found. Exit
// status 0 all "Success!" (or nothing to configure), 1 another result, 2 a
// usage or profile error or a requested MAC that was not found.
void AddPushCommand(CLI::App& app, int& exitCode);
