#pragma once

// Reads moravel-cli's command line, runs the command it names and returns the
// exit status. Usage errors are sentences naming the option and the value;
// the help lists each command's options, exit status and examples.
int RunCommandLine(int argc, char** argv);
