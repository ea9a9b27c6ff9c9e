/*
 * Turns the words after the program name into a CliArguments, or into an error that says what is
 * wrong. ParseCliArguments looks for the help and version options first, then walks the words
 * once, collecting options, one command and product names, and last checks that the options go
 * with the command. Those checks wait for the end because an option may stand before its command.
 * Product names are stricter: they count only after a command that takes them. CommandName reads
 * the parser's table of command words in the other direction.
 */
#include "cli/CliArguments.h"

#include "base/ByteRate.h"

#include <algorithm>
#include <map>

namespace pelorin::cli {

const std::string& CliUsage() {
    // Built at the first call and kept, so the returned reference stays valid afterwards. The
    // command words here are plain text, not taken from Commands(), so a new command has to be
    // added in both places.
    static const std::string text =
        "Usage: pelorin-cli connect [--key KEY] [--json]\n"
        "       pelorin-cli list [--key KEY] [--json]\n"
        "       pelorin-cli install [--key KEY] [--accept-licence] [--json] [PRODUCT...]\n"
        "       pelorin-cli verify [--json] [PRODUCT...]\n"
        "       pelorin-cli repair [--key KEY] [--accept-licence] [PRODUCT...]\n"
        "       pelorin-cli uninstall --yes\n"
        "       pelorin-cli --library DIR [COMMAND ...]\n"
        "       pelorin-cli --help | --version\n"
        "\n"
        "connect    logs in with the customer key, tests the download mirrors and prints one\n"
        "           line per product with the action the manager proposes, then the verdict.\n"
        "list       does the same and shows each product's packages: the version installed,\n"
        "           the version offered and the download size.\n"
        "install    does the same as connect, then installs what it proposes: for the named\n"
        "           products only, or for all when none is named. PRODUCT is a name as\n"
        "           connect prints it.\n"
        "verify     checks the installed files (of the named products, or all) against the\n"
        "           ledger the manager keeps of them: files missing, changed or with other\n"
        "           permissions, by product and package. No network is used.\n"
        "repair     connects, then repairs the installed products (the named ones, or all):\n"
        "           a package whose cached file and ledger are at hand gets back only its\n"
        "           damaged files; any other is installed again whole.\n"
        "uninstall  removes every Pelorin 4 file the manager installed, its downloads and\n"
        "           its settings; your own files stay. Asks nothing: --yes is the answer.\n"
        "\n"
        "  --key KEY          the customer key from the delivery e-mail. Without it the key\n"
        "                     comes from the environment variable PELORIN_CUSTOMER_KEY (which\n"
        "                     other users cannot see in the process list), else from the key\n"
        "                     remembered by the last Connect.\n"
        "  --accept-licence   agree to the licence agreement, as the window's \"I Agree\" does;\n"
        "                     needed once, before the first installation.\n"
        "  --json             list, connect, install: one JSON object per line for each event,\n"
        "                     the last one the report (\"event\": \"report\"); verify: the\n"
        "                     report as one JSON object.\n"
        "  --yes              uninstall: yes, remove everything.\n"
        "  --quiet            print only errors and warnings; the exit status tells the rest.\n"
        "  --verbose          print also each product's packages and the manager's status.\n"
        "  --limit-rate RATE  the downloads together take at most RATE bytes a second;\n"
        "                     a suffix k, m or g counts in 1024, 1024^2, 1024^3 (\"500k\").\n"
        "                     At least 32k; 0: none. Without it, the program setting\n"
        "                     MaxDownloadRate holds.\n"
        "  --library DIR      move the library (sound data, downloaded packages) to DIR, or\n"
        "                     to DIR/Pelorin4Install when DIR has another name, before the\n"
        "                     command; the old folder goes once the copy is checked.\n"
        "\n"
        "Exit status: 0 everything installed (or nothing to do); 1 the Connect or some\n"
        "package failed; 2 bad usage, a refused key, no server reachable, or the licence\n"
        "not yet agreed to.\n"
        "verify: 0 intact; 1 damaged; 2 could not verify (nothing installed, no ledger,\n"
        "or packages installed before the ledger was kept).\n";
    return text;
}

namespace {

// Help, Version and Library have no entry because options select them, not words. The parser looks
// here before it considers product names, so a product named like a command cannot be given as a
// separate word.
const std::map<std::string, CliCommand>& Commands() {
    static const std::map<std::string, CliCommand> commands{
        {"connect", CliCommand::Connect}, {"install", CliCommand::Install},
        {"verify", CliCommand::Verify},   {"repair", CliCommand::Repair},
        {"list", CliCommand::List},       {"uninstall", CliCommand::Uninstall}};
    return commands;
}

// An empty command equals none of the three, so a product name in front of the command is refused:
// "Foo install" fails at "Foo".
bool TakesProducts(std::optional<CliCommand> command) {
    return command == CliCommand::Verify || command == CliCommand::Repair ||
           command == CliCommand::Install;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; an
// error when it is missing or empty.
base::Result<std::string> OptionValue(const std::vector<std::string>& args, std::size_t& i,
                                      const std::string& name, const std::string& what) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == name) {
        if (i + 1 == args.size())
            return base::Status::Error(name + " needs " + what);
        // Moves the caller's index on to the value, so that the parser's loop does not read the
        // value again as an argument of its own.
        value = args[++i];
    } else {
        // The caller must have matched the argument with IsOption, which leaves "=" as the only
        // other form. For "--library=/data" the name has 9 characters, so the value starts at 10:
        // "/data".
        value = arg.substr(name.size() + 1);
    }
    // Catches both "--library=" and an empty word after "--library".
    if (value.empty())
        return base::Status::Error(name + " needs " + what);
    return value;
}

bool IsOption(const std::string& arg, const std::string& name) {
    // The "=" is part of the comparison, so "--library2" does not match "--library" and ends up as
    // an unknown option.
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

} // namespace

std::string CommandName(CliCommand command) {
    // The map is ordered by word, so finding a command by its value takes a walk through the
    // entries; each command has just one.
    for (const auto& [name, named] : Commands())
        if (named == command)
            return name;
    return {};
}

base::Result<CliArguments> ParseCliArguments(const std::vector<std::string>& args) {
    CliArguments parsed;
    // Looked for before anything else is parsed, so help is given even when the rest of the line
    // has errors. The result goes back untouched because its command starts out as Help.
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end())
        return parsed;
    if (std::find(args.begin(), args.end(), "--version") != args.end()) {
        parsed.command = CliCommand::Version;
        return parsed;
    }

    // Kept apart from parsed.command, whose default is Help and so could not show that no command
    // has been seen yet.
    std::optional<CliCommand> command;
    bool quiet = false, verbose = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--key" || arg.rfind("--key=", 0) == 0) {
            // An optional tells whether the key was given before; a second one is an error rather
            // than a silent replacement.
            if (parsed.key)
                return base::Status::Error("--key given twice");
            std::string value;
            if (arg == "--key") {
                if (i + 1 == args.size())
                    return base::Status::Error("--key needs the customer key");
                value = args[++i];
            } else {
                // Skips the 6 characters of "--key=": "--key=ABC" gives "ABC".
                value = arg.substr(6);
            }
            if (value.empty())
                return base::Status::Error("--key needs the customer key");
            // Stored as typed; CliSession::customerKey trims it before use.
            parsed.key = value;
        } else if (IsOption(arg, "--limit-rate")) {
            base::Result<std::string> value = OptionValue(args, i, "--limit-rate", "a rate");
            if (!value.ok())
                return value.status();
            const std::optional<std::int64_t> rate = base::ParseByteRate(value.value());
            if (!rate)
                return base::Status::Error("--limit-rate: not a rate: " + value.value() +
                                           " (bytes a second, or with k, m or g)");
            if (!base::IsAllowedDownloadRate(*rate))
                return base::Status::Error("--limit-rate: at least 32k");
            // Stored even when it is 0, because no limit at all differs from an option not given,
            // which leaves the program setting in force.
            parsed.limitRate = *rate;
        } else if (IsOption(arg, "--library")) {
            if (parsed.library)
                return base::Status::Error("--library given twice");
            base::Result<std::string> value = OptionValue(args, i, "--library", "a folder");
            if (!value.ok())
                return value.status();
            parsed.library = value.value();
        } else if (arg == "--accept-licence") {
            parsed.acceptLicence = true;
        } else if (arg == "--json") {
            parsed.json = true;
        } else if (arg == "--yes") {
            parsed.yes = true;
        } else if (arg == "--quiet" || arg == "-q") {
            quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (!command && Commands().count(arg) > 0) {
            // Reached for the first command word only; once command is set, the next branch takes
            // any further one, even a repeated "install install".
            command = Commands().at(arg);
        } else if (Commands().count(arg) > 0) {
            return base::Status::Error("one command at a time: " + arg);
        } else if (arg.rfind("-", 0) == 0) {
            // Comes after the known options and before the product names, so a mistyped option
            // such as "--jsn" after install is reported and not taken for a product.
            return base::Status::Error("unknown option: " + arg);
        } else if (TakesProducts(command)) {
            parsed.products.push_back(arg);
        } else if (std::all_of(arg.begin(), arg.end(),
                               [](char c) { return c >= 'a' && c <= 'z'; })) {
            // Only words of lower-case letters are repeated, such as "instal"; a word with
            // capitals, digits or dashes goes to the branch below. Also reached after connect,
            // list and uninstall, which take no products.
            return base::Status::Error("unknown command: " + arg);
        } else {
            // A stray word may well be a customer key put in the wrong place.
            return base::Status::Error("unexpected argument (not repeated here)");
        }
    }
    // Decided after the loop, since a command may still follow the folder: "--library DIR install"
    // stays an install, and only "--library DIR" alone becomes Library.
    if (!command && parsed.library)
        command = CliCommand::Library;
    // The checks below dereference command and rely on this return.
    if (!command)
        return base::Status::Error("no command given");
    if (quiet && verbose)
        return base::Status::Error("--quiet and --verbose exclude each other");
    // The check above leaves at most one of the two flags set, so the order of the tests does not
    // matter.
    parsed.verbosity = quiet     ? CliVerbosity::Quiet
                       : verbose ? CliVerbosity::Verbose
                                 : CliVerbosity::Normal;
    // Agreeing belongs to installing; on connect it would be a script that
    // believes it installs.
    if (parsed.acceptLicence && *command != CliCommand::Install && *command != CliCommand::Repair)
        return base::Status::Error("--accept-licence belongs to install and repair");
    if (parsed.library && (*command == CliCommand::Verify || *command == CliCommand::Uninstall))
        return base::Status::Error(
            "--library goes with connect, list, install and repair, or alone");
    // Library is refused here too: "--library DIR --json" has no command word and so counts as
    // Library.
    if (parsed.json && (*command == CliCommand::Repair || *command == CliCommand::Uninstall ||
                        *command == CliCommand::Library))
        return base::Status::Error("--json belongs to list, connect, install and verify");
    if (parsed.key && (*command == CliCommand::Verify || *command == CliCommand::Uninstall))
        return base::Status::Error("--key belongs to connect, list, install and repair");
    if (parsed.yes && *command != CliCommand::Uninstall)
        return base::Status::Error("--yes belongs to uninstall");
    // Together with the check before it, this ties --yes and uninstall to each other: neither is
    // accepted without the other. CliSession::uninstall relies on it when it answers the manager's
    // question unasked.
    if (*command == CliCommand::Uninstall && !parsed.yes)
        return base::Status::Error("uninstall removes every Pelorin 4 file the manager "
                                   "installed; say so with --yes");
    // Asks whether the option was given, not whether it limits anything, so "connect --limit-rate
    // 0" is refused as well.
    if (parsed.limitRate.has_value() && *command != CliCommand::Install &&
        *command != CliCommand::Repair)
        return base::Status::Error("--limit-rate belongs to install and repair");
    // Set only once every check has passed; until then parsed.command still holds its default,
    // Help.
    parsed.command = *command;
    return parsed;
}

} // namespace pelorin::cli
