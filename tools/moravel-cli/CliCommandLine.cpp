// The one file that knows the parser: it is built from the commands' table
// (CliCommands), splits the words, and what was given is read here into the
// commands' option structs. Every check and every message is ours, so no
// parser wording reaches a person.
#include "CliCommandLine.h"

#include "CJournalLocation.h"
#include "CSpdLogger.h"
#include "CliArguments.h"
#include "CliCommands.h"
#include "CliExitCodes.h"
#include "CliMessages.h"
#include "CliTable.h"
#include "DiscoverCommand.h"
#include "HistoryCommand.h"
#include "PackCommand.h"
#include "ProfileInfoCommand.h"
#include "PushCommand.h"
#include "WatchCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <optional>

namespace {

// Upper and lower bounds for the numeric options. The seconds bounds reach the messages in %g
// form, e.g. MIN_DEVICE_TIMEOUT shows as 0.1.
constexpr int MAX_DEVICES = 100000; // --jobs, --expect
constexpr int MAX_ROWS = 1000000;   // --limit
constexpr double MAX_WAIT = 3600;
constexpr double MIN_DEVICE_TIMEOUT = 0.1;
constexpr double MAX_DEVICE_TIMEOUT = 86400;
constexpr int MAX_RETRIES = 100;
constexpr double MIN_PROBE_EVERY = 0.2;
constexpr double MAX_DURATION = 7 * 86400.0; // a week of shifts

// The help: our synopsis as the usage, and each option's value word alone
// (no type tags, defaults or exclusions of the parser's own).
class CHelpFormatter : public CLI::Formatter
{
public:
    // Each subcommand's help shows its usage from the command table. The top-level app's name
    // matches no command, so it gets the general synopsis.
    std::string make_usage(const CLI::App* app, std::string /*name*/) const override
    {
        for (const auto& command : CliCommands()) {
            if (app->get_name() == command.name) {
                return "Usage:\n" + std::string(command.usage) + "\n";
            }
        }
        return "Usage:\n  moravel-cli COMMAND [OPTIONS]\n  moravel-cli --version\n";
    }

    // Positionals get no value word, so FILE is not printed twice. Options show only the value
    // word from the table.
    std::string make_option_opts(const CLI::Option* option) const override
    {
        const std::string& text = option->get_option_text();
        return text.empty() || !option->nonpositional() ? "" : " " + text;
    }
};

// What the parser found for one command: values and flag counts by the
// option's long name.
struct GIVEN
{
    // Every value given for an option, in order and with repeats, because TakeAll keeps them all;
    // READER decides whether repeats are allowed.
    std::map<std::string, std::vector<std::string>> values;
    // How often each flag was given, so "-v -v" counts 2, and the global and command counts can be
    // summed.
    std::map<std::string, int> flags;
};

// The last comma-separated name: "-v,--verbose" gives "--verbose". A single name such as "FILE"
// has no comma; rfind then returns npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string LongName(const char* names)
{
    const std::string text = names;
    return text.substr(text.rfind(',') + 1);
}

void AddOptions(CLI::App& app, const std::vector<CLI_OPTION>& options, GIVEN& given)
{
    // A table entry without a value word becomes a positional if its name has no leading dash, and
    // a counted flag otherwise. An entry with a value word becomes an option that collects every
    // occurrence.
    for (const auto& option : options) {
        const std::string name = LongName(option.names);
        if (option.value == nullptr && name.rfind('-', 0) != 0) {
            app.add_option(option.names, given.values[name], option.help);
            continue;
        }
        if (option.value == nullptr) {
            app.add_flag(option.names, given.flags[name], option.help);
            continue;
        }
        CLI::Option* added = app.add_option(option.names, given.values[name], option.help)
                                 ->option_text(option.value)
                                 ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        // An option that is not "many" takes exactly one word per occurrence. A following stray
        // word is left over instead of swallowed, and a second occurrence is still collected so
        // One can report it.
        if (!option.many) {
            added->expected(1)->allow_extra_args(false);
        }
    }
}

// Reads a command's values into its struct: the first problem is kept, and
// every later read does nothing.
struct READER
{
    const GIVEN& given;
    std::string error;

    bool Fine() const { return error.empty(); }

    const std::vector<std::string>& All(const std::string& name) const
    {
        // The static empty vector lets All return a reference even for an option never given.
        static const std::vector<std::string> NONE;
        const auto it = given.values.find(name);
        return it == given.values.end() ? NONE : it->second;
    }

    bool Has(const std::string& name) const
    {
        const auto it = given.flags.find(name);
        // Positionals and options count as given when they have a value; flags count when their
        // count is above zero.
        return !All(name).empty() || (it != given.flags.end() && it->second > 0);
    }

    // The value of an option given at most once.
    std::optional<std::string> One(const std::string& name)
    {
        const auto& values = All(name);
        // After a first error nothing more is read, so only the first problem reaches the person.
        if (!Fine() || values.empty()) {
            return std::nullopt;
        }
        if (values.size() > 1) {
            error = name + " is given more than once";
            return std::nullopt;
        }
        return values.front();
    }

    void Text(const std::string& name, std::string& value)
    {
        if (auto text = One(name)) {
            value = *text;
        }
    }

    void Whole(const std::string& name, int64_t min, int64_t max, int& value)
    {
        int64_t parsed = 0;
        // ParseWholeNumber writes its own message into error. The cast to int cannot lose
        // anything, because every max passed here fits in int.
        if (auto text = One(name); text && ParseWholeNumber(name, *text, min, max, parsed, error)) {
            value = static_cast<int>(parsed);
        }
    }

    void Seconds(const std::string& name, double min, double max, double& value)
    {
        if (auto text = One(name)) {
            // ParseSeconds sets value only on success, so the command's default stays otherwise.
            ParseSeconds(name, *text, min, max, value, error);
        }
    }

    void Required(const std::string& name, const std::string& what)
    {
        if (Fine() && !Has(name)) {
            error = what;
        }
    }

    // Has is checked for every name, but only the first two found are named: with --all, --mac and
    // --failed-in all given, the message is "--all and --mac cannot be used together".
    void Exclusive(const std::vector<std::string>& names)
    {
        std::vector<std::string> given;
        for (const auto& name : names) {
            if (Has(name)) {
                given.push_back(name);
            }
        }
        if (Fine() && given.size() > 1) {
            error = given[0] + " and " + given[1] + " cannot be used together";
        }
    }

    // "last" or a run id, as the journal takes it.
    void Run(const std::string& name, std::string& value)
    {
        // A numeric id goes back through to_string, so "007" is stored as "7"; 0 and negative ids
        // fail the range. ParseWholeNumber's own message is discarded for one that also mentions
        // last.
        auto text = One(name);
        int64_t id = 0;
        std::string ignored;
        if (!text) {
            return;
        }
        if (*text == "last") {
            value = *text;
        } else if (ParseWholeNumber(name, *text, 1, std::numeric_limits<int64_t>::max(), id,
                                    ignored)) {
            value = std::to_string(id);
        } else {
            error = name + " expects a run id or last, not " + Quoted(*text);
        }
    }

    void Mac(const std::string& text, std::string& value)
    {
        // An invalid MAC leaves value as it was (empty for push's fresh slot); the message is set
        // only if no earlier error exists.
        if (auto mac = CanonicalMac(text)) {
            value = *mac;
        } else if (Fine()) {
            error = "--mac expects a MAC address such as 00:1A:2B:00:00:01, not " + Quoted(text);
        }
    }

    void Journal(std::string& value)
    {
        Text("--journal", value);
        // The bad URL is quoted without its credentials, so a mistyped journal never echoes a
        // password.
        if (Fine() && !value.empty() && !CJournalLocation::IsValid(value)) {
            error = "--journal expects sqlite:PATH, postgresql://... or off, not " +
                    Quoted(WithoutCredentials(value));
        }
    }

    void Search(CLI_SEARCH_OPTIONS& search)
    {
        Seconds("--wait", 0, MAX_WAIT, search.waitSeconds);
        // Every target is checked, but all are stored even after one fails; the error stops the
        // command before they are used.
        for (const auto& target : All("--target")) {
            if (Fine() && !IsValidTarget(target)) {
                error = "--target expects HOST:PORT, not " + Quoted(target);
            }
        }
        search.targets = All("--target");
        search.json = Has("--json");
        // The environment list is stored as given, without the IsValidTarget check.
        if (const char* list = std::getenv("MORAVEL_SEARCH_TARGETS")) {
            search.environmentTargets = list;
        }
    }
};

bool IsDay(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    // The eight digit positions are checked first, so the stoi calls below always see two digits.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool IsSha256(const std::string& text)
{
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

int RunDiscover(READER& read)
{
    DISCOVER_OPTIONS options;
    read.Search(options.search);
    read.Whole("--expect", 0, MAX_DEVICES, options.expect);
    if (!read.Fine()) {
        CliError(read.error);
        return CLI_EXIT_USAGE;
    }
    return Discover(options);
}

// The options push and watch share: the profile, its pin, the product type,
// the credentials, jobs, the device time-out and the journal.
void ReadRunSetup(READER& read, const char* command, RUN_SETUP_OPTIONS& setup, std::string& user,
                  int& jobs, double& deviceTimeout)
{
    read.Required("--profile", std::string(command) + " needs --profile FILE");
    read.Text("--profile", setup.profile);
    read.Text("--profile-sha256", setup.profileSha256);
    if (read.Fine() && read.Has("--profile-sha256") && !IsSha256(setup.profileSha256)) {
        read.error =
            "--profile-sha256 expects 64 hexadecimal digits, not " + Quoted(setup.profileSha256);
    }
    // Lowering also runs when the option is absent, where the empty text stays empty. A pin given
    // in upper case is stored in lower case.
    setup.profileSha256 = Lower(setup.profileSha256);
    read.Text("--product-type", setup.productType);
    if (read.Fine() && read.Has("--product-type") && setup.productType.empty()) {
        read.error = "--product-type expects a product type's name or auto, not \"\"";
    }
    read.Text("--user", user);
    // The password stays optional, so a given empty password differs from none; ResolvePassword
    // uses --password whenever it is set, even to "".
    setup.password = read.One("--password");
    read.Text("--password-file", setup.passwordFile);
    read.Exclusive({"--password", "--password-file"});
    read.Whole("--jobs", 0, MAX_DEVICES, jobs);
    read.Seconds("--device-timeout", MIN_DEVICE_TIMEOUT, MAX_DEVICE_TIMEOUT, deviceTimeout);
    read.Journal(setup.journal);
}

int RunPush(READER& read)
{
    PUSH_OPTIONS options;
    ReadRunSetup(read, "push", options.setup, options.user, options.jobs, options.deviceTimeout);
    options.all = read.Has("--all");
    for (const auto& mac : read.All("--mac")) {
        // Each --mac gets its slot before Mac fills it. An invalid one leaves an empty entry, but
        // the error then stops the command.
        read.Mac(mac, options.macs.emplace_back());
    }
    read.Run("--failed-in", options.failedIn);
    // Has counts a --mac even when it failed to parse, so the exclusion test still sees it.
    read.Exclusive({"--all", "--mac", "--failed-in"});
    // At least one way to choose devices is required; with the exclusion above, exactly one.
    if (read.Fine() && !options.all && options.macs.empty() && options.failedIn.empty()) {
        read.error = "push needs --all, --mac or --failed-in to choose the devices";
    }
    read.Whole("--expect", 0, MAX_DEVICES, options.expect);
    options.skipDone = read.Has("--skip-done");
    read.Text("--report", options.report);
    read.Search(options.search);
    if (!read.Fine()) {
        CliError(read.error);
        return CLI_EXIT_USAGE;
    }
    return Push(options);
}

int RunWatch(READER& read)
{
    WATCH_OPTIONS options;
    ReadRunSetup(read, "watch", options.setup, options.user, options.jobs, options.deviceTimeout);
    options.force = read.Has("--force");
    read.Whole("--retries", 0, MAX_RETRIES, options.retries);
    // --probe-every shares its upper bound, MAX_WAIT, with --wait.
    read.Seconds("--probe-every", MIN_PROBE_EVERY, MAX_WAIT, options.probeEverySeconds);
    read.Seconds("--duration", 0, MAX_DURATION, options.durationSeconds);
    // watch reads its targets as Search does, but without --wait.
    for (const auto& target : read.All("--target")) {
        if (read.Fine() && !IsValidTarget(target)) {
            read.error = "--target expects HOST:PORT, not " + Quoted(target);
        }
    }
    options.search.targets = read.All("--target");
    options.search.json = read.Has("--json");
    if (const char* list = std::getenv("MORAVEL_SEARCH_TARGETS")) {
        options.search.environmentTargets = list;
    }
    if (!read.Fine()) {
        CliError(read.error);
        return CLI_EXIT_USAGE;
    }
    return Watch(options);
}

int RunHistory(READER& read)
{
    HISTORY_OPTIONS options;
    read.Run("--run", options.run);
    // history takes one --mac, so a repeat is an error here. push reads every given --mac.
    if (auto mac = read.One("--mac")) {
        read.Mac(*mac, options.mac);
    }
    read.Text("--since", options.since);
    if (read.Fine() && read.Has("--since") && !IsDay(options.since)) {
        read.error = "--since expects a day as YYYY-MM-DD, not " + Quoted(options.since);
    }
    options.failed = read.Has("--failed");
    read.Whole("--limit", 0, MAX_ROWS, options.limit);
    read.Journal(options.journal);
    options.json = read.Has("--json");
    options.csv = read.Has("--csv");
    read.Exclusive({"--json", "--csv"});
    if (!read.Fine()) {
        CliError(read.error);
        return CLI_EXIT_USAGE;
    }
    return History(options);
}

int RunInspect(READER& read)
{
    INSPECT_OPTIONS options;
    // The FILE positional collects every free word, so the count tells a missing file from extra
    // ones.
    const auto& files = read.All("FILE");
    if (files.size() != 1) {
        CliError(files.empty()
                     ? "inspect needs a profile FILE"
                     : "inspect takes one profile FILE, not " + std::to_string(files.size()));
        return CLI_EXIT_USAGE;
    }
    options.file = files.front();
    // inspect reads nothing that can fail, so it skips the usual read.Fine test.
    options.json = read.Has("--json");
    return Inspect(options);
}

int RunPack(READER& read)
{
    PACK_OPTIONS options;
    read.Text("--customer", options.customer);
    read.Text("--customer-config", options.customerConfig);
    options.images = read.All("--image");
    options.productTypes = read.All("--product-type");
    read.Text("--output", options.output);
    // The Required checks come after the reads, so a repeated --customer is reported before a
    // missing --output.
    read.Required("--customer", "pack needs --customer CODE");
    read.Required("--customer-config", "pack needs --customer-config FILE");
    read.Required("--output", "pack needs --output FILE");
    if (!read.Fine()) {
        CliError(read.error);
        return CLI_EXIT_USAGE;
    }
    return Pack(options);
}

// What is left over after parsing, as a usage message that never repeats a
// value: a word that is not an option may be a mistyped option's password.
std::string Leftover(const std::string& command, const std::vector<std::string>& words)
{
    std::string message = command.empty() ? "moravel-cli" : command;
    // The first word that looks like an option is named; a lone "-" does not count as one.
    const auto option = std::find_if(words.begin(), words.end(), [](const std::string& word) {
        return word.size() > 1 && word[0] == '-';
    });
    if (option != words.end()) {
        // "--name=VALUE" and "-xVALUE" carry a value: only the name is shown.
        message += " has no option ";
        // "--pasword=secret" is shown as "--pasword" and "-psecret" as "-p", so the value never
        // appears.
        message += TerminalText(option->rfind("--", 0) == 0 ? option->substr(0, option->find('='))
                                                            : option->substr(0, 2));
    } else {
        message += " was given a word it does not take (a value goes right after its option)";
    }
    message += "; see moravel-cli ";
    message += command.empty() ? "--help" : command + " --help";
    return message;
}

// A value missing after an option: the parser names the option first.
std::string MissingValue(const std::string& parserText)
{
    // The option's name is taken as the text before the first colon of the parser's message. If no
    // option with a value word matches it, a general message is given, so no parser text is shown.
    const std::string name = parserText.substr(0, parserText.find(':'));
    for (const auto& command : CliCommands()) {
        for (const auto& option : command.options) {
            if (option.value != nullptr && LongName(option.names) == name) {
                std::string message = name;
                message += " needs a value: ";
                message += name;
                message += " ";
                message += option.value;
                return message;
            }
        }
    }
    return "an option lacks its value; see moravel-cli --help";
}

} // namespace

int RunCommandLine(int argc, char** argv)
{
    CLI::App app{"Find and configure Moravel devices without the dialog", "moravel-cli"};
    auto formatter = std::make_shared<CHelpFormatter>();
    formatter->label("Positionals", "Arguments");
    formatter->column_width(28);
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", std::string("moravel-cli ") + MORAVEL_VERSION,
                         "Print the version and exit");
    // Unknown words become leftovers instead of parse errors, so Leftover can word the message
    // without repeating values.
    app.allow_extras();
    // Zero or one command: parsing with none still succeeds, so the messages below decide what is
    // shown.
    app.require_subcommand(0, 1);
    app.footer(CLI_PROGRAM_FOOTER);
    std::map<std::string, GIVEN> given;
    // The global -v and -q are kept under the empty name so they can be added to the command's own
    // counts.
    AddOptions(app, {CLI_VERBOSE, CLI_QUIET}, given[""]);
    std::map<std::string, CLI::App*> commands;
    for (const auto& command : CliCommands()) {
        CLI::App* sub = app.add_subcommand(command.name, command.summary);
        sub->group("Commands");
        sub->allow_extras();
        sub->footer(command.footer);
        AddOptions(*sub, command.options, given[command.name]);
        commands[command.name] = sub;
    }

    // The specific CLI11 exceptions are caught before CLI::ParseError, which they derive from; the
    // general handler would otherwise take them.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return CLI_EXIT_OK;
    } catch (const CLI::CallForVersion&) {
        std::cout << "moravel-cli " << MORAVEL_VERSION << std::endl;
        return CLI_EXIT_OK;
    } catch (const CLI::ArgumentMismatch& error) {
        CliError(MissingValue(error.what()));
        return CLI_EXIT_USAGE;
    } catch (const CLI::ParseError&) {
        CliError("the options cannot be read; see moravel-cli --help");
        return CLI_EXIT_USAGE;
    }
    // The options are read: the process list shows no secret from here on.
    HideSecretsInArguments(argc, argv);

    const auto chosen = app.get_subcommands();
    if (chosen.empty()) {
        const auto words = app.remaining();
        // A first leftover without a dash is taken as a mistyped command name.
        if (!words.empty() && words.front()[0] != '-') {
            CliError("unknown command '" + TerminalText(words.front()) +
                     "'; see moravel-cli --help");
        } else if (!words.empty()) {
            CliError(Leftover("", words));
        } else {
            CliError("no command given; see moravel-cli --help");
        }
        return CLI_EXIT_USAGE;
    }
    const std::string name = chosen.front()->get_name();
    // Leftovers from the command and from the top level are merged, so one message covers both.
    if (auto words = chosen.front()->remaining(); !words.empty() || !app.remaining().empty()) {
        words.insert(words.end(), app.remaining().begin(), app.remaining().end());
        CliError(Leftover(name, words));
        return CLI_EXIT_USAGE;
    }

    // Counts from before and after the command name are added, so "-v push -v" gives 2. operator[]
    // gives 0 for a command that defines no such flag.
    const int verbose = given[""].flags["--verbose"] + given[name].flags["--verbose"];
    const int quiet = given[""].flags["--quiet"] + given[name].flags["--quiet"];
    if (verbose > 0 && quiet > 0) {
        CliError("-v and -q cannot be used together");
        return CLI_EXIT_USAGE;
    }
    SetCliVerbosity(verbose > 0 ? CLI_VERBOSITY::VERBOSE
                                : (quiet > 0 ? CLI_VERBOSITY::QUIET : CLI_VERBOSITY::NORMAL));
    SetProcessLogToStderr(verbose > 0);

    // The reader sees only the chosen command's values; the global flags were handled above.
    READER read{given[name], {}};
    if (name == "discover") {
        return RunDiscover(read);
    }
    if (name == "push") {
        return RunPush(read);
    }
    if (name == "watch") {
        return RunWatch(read);
    }
    if (name == "history") {
        return RunHistory(read);
    }
    if (name == "inspect") {
        return RunInspect(read);
    }
    // Every name not matched above is run as pack.
    return RunPack(read);
}
