#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs a system command without a shell, its output discarded and its result
// ignored.
// Tests replace the runner so that nothing touches the machine.
using COMMAND_RUNNER = std::function<void(const std::vector<std::string>& argv)>;

void RunCommand(const std::vector<std::string>& argv);

// Replaces the runner (an empty function restores the real one); returns the
// previous one.
COMMAND_RUNNER SetCommandRunner(COMMAND_RUNNER runner);
