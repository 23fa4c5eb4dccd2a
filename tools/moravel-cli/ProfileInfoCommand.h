#pragma once

namespace CLI {
class App;
}

// "inspect FILE [--json]": loads a profile as Browse does and prints its
// customer code, image entries, product types and each type's parsed items.
// Exit status 0, or 2 when the profile cannot be opened, loaded or parsed.
void AddInspectCommand(CLI::App& app, int& exitCode);
