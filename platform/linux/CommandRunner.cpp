/*
 * Runs an external command, either through a runner the program installs or, when none is set, by
 * spawning it with its output discarded and waiting for it. The runner is copied out under the
 * lock, so the command never runs while the lock is held.
 */
#include "CommandRunner.h"

#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::mutex g_runnerLock;
COMMAND_RUNNER g_runner;

void SpawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty()) {
        return;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Hidden, as the route command always was: its output goes nowhere.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for args[0]. When the spawn fails, nothing is waited for and the
    // error is dropped.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        // The command is short; reap it so no zombie stays behind.
        waitpid(pid, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

void RunCommand(const std::vector<std::string>& argv)
{
    COMMAND_RUNNER runner;
    {
        std::lock_guard<std::mutex> guard(g_runnerLock);
        runner = g_runner;
    }
    if (runner) {
        runner(argv);
    } else {
        SpawnDetached(argv);
    }
}

COMMAND_RUNNER SetCommandRunner(COMMAND_RUNNER runner)
{
    std::lock_guard<std::mutex> guard(g_runnerLock);
    // The swap hands back the previous runner so a caller can put it back later; installing an
    // empty runner brings back spawning.
    std::swap(g_runner, runner);
    return runner;
}
