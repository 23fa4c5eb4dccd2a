#pragma once

namespace CLI {
class App;
}

// "pack --customer CODE --customer-config FILE [--image FILE]...
//  [--product-type NAME=FILE]... --output FILE": writes a profile file.
// Exit status 0, or 2 for a usage error or a file that cannot be read or written.
void AddPackCommand(CLI::App& app, int& exitCode);
