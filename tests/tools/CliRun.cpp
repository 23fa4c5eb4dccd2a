#include "CliRun.h"

#include "TempDir.h"

#include <sys/wait.h>

#include <cstdlib>
#include <string>

CLI_RUN RunCli(const std::filesystem::path& dir, const std::string& arguments,
               const std::string& env, const std::string& input)
{
#ifdef MORAVEL_CLI_PATH
    const std::string command = "cd '" + dir.string() +
                                "' && env MORAVEL_LOG_FILE= MORAVEL_JOURNAL=off LC_ALL=C " + env +
                                " '" + MORAVEL_CLI_PATH + "' " + arguments +
                                (input.empty() ? "" : " <'" + input + "'") + " >cli.out 2>cli.err";
    const int raw = std::system(command.c_str());
    std::string err = ReadText(dir / "cli.err");
    // A push says it waits for the journal when its writer has not caught up
    // at the run's end, which is a matter of the machine's load.
    const std::string notice = "waiting for the journal\n";
    if (const size_t at = err.find(notice); at != std::string::npos) {
        err.erase(at, notice.size());
    }
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(dir / "cli.out"), err};
#else
    static_cast<void>(dir);
    static_cast<void>(arguments);
    static_cast<void>(env);
    static_cast<void>(input);
    return {};
#endif
}
