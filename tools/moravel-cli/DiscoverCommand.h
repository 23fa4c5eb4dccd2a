#pragma once

namespace CLI {
class App;
}

// "discover [--wait SECONDS] [--target HOST:PORT]... [--json]": searches and
// prints the device table. Exit status 0.
void AddDiscoverCommand(CLI::App& app, int& exitCode);
