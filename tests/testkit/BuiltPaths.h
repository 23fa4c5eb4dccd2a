#pragma once

#include <filesystem>
#include <string>

// The source tree and the programs the tests start. They live in one source
// the build writes (BuiltPaths.cpp in the build tree), not in every test's
// compile command: a command that names a folder of this machine is a
// ccache miss for a clone in another folder.
std::filesystem::path SourceDir();
std::string CliPath();
std::string DevsimPath();
std::string DevsimLoadPath();
std::string CrashProbePath();
