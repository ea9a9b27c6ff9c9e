#include "cli/CliArguments.h"

#include <algorithm>

namespace pelorin::cli {

const std::string& CliUsage() {
    static const std::string text =
        "Usage: pelorin-cli connect [--key KEY]\n"
        "       pelorin-cli install [--key KEY] [--accept-licence]\n"
        "       pelorin-cli verify [--json] [PRODUCT...]\n"
        "       pelorin-cli repair [--key KEY] [--accept-licence] [PRODUCT...]\n"
        "       pelorin-cli --library DIR [COMMAND ...]\n"
        "       pelorin-cli --help | --version\n"
        "\n"
        "connect  logs in with the customer key, tests the download mirrors and prints one\n"
        "         line per product with the action the manager proposes, then the verdict.\n"
        "install  does the same, then installs everything proposed.\n"
        "verify   checks the installed files (of the named products, or all) against the\n"
        "         ledger the manager keeps of them: files missing, changed or with other\n"
        "         permissions, by product and package. No network is used.\n"
        "repair   connects, then repairs the installed products (the named ones, or all):\n"
        "         a package whose cached file and ledger are at hand gets back only its\n"
        "         damaged files; any other is installed again whole. PRODUCT is a name\n"
        "         as connect prints it.\n"
        "\n"
        "  --key KEY         the customer key from the delivery e-mail. Without it the key\n"
        "                    comes from the environment variable PELORIN_CUSTOMER_KEY (which\n"
        "                    other users cannot see in the process list), else from the key\n"
        "                    remembered by the last Connect.\n"
        "  --accept-licence  agree to the licence agreement, as the window's \"I Agree\" does;\n"
        "                    needed once, before the first installation.\n"
        "  --json            verify: print the report as one JSON object.\n"
        "  --library DIR     move the library (sound data, downloaded packages) to DIR, or\n"
        "                    to DIR/Pelorin4Install when DIR has another name, before the\n"
        "                    command; the old folder goes once the copy is checked.\n"
        "\n"
        "Exit status: 0 everything installed (or nothing to do); 1 the Connect or some\n"
        "package failed; 2 bad usage, a refused key, no server reachable, or the licence\n"
        "not yet agreed to.\n"
        "verify: 0 intact; 1 damaged; 2 could not verify (nothing installed, no ledger,\n"
        "or packages installed before the ledger was kept).\n";
    return text;
}

base::Result<CliArguments> ParseCliArguments(const std::vector<std::string>& args) {
    CliArguments parsed;
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end())
        return parsed;
    if (std::find(args.begin(), args.end(), "--version") != args.end()) {
        parsed.command = CliCommand::Version;
        return parsed;
    }

    std::optional<CliCommand> command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--key" || arg.rfind("--key=", 0) == 0) {
            if (parsed.key)
                return base::Status::Error("--key given twice");
            std::string value;
            if (arg == "--key") {
                if (i + 1 == args.size())
                    return base::Status::Error("--key needs the customer key");
                value = args[++i];
            } else {
                value = arg.substr(6);
            }
            if (value.empty())
                return base::Status::Error("--key needs the customer key");
            parsed.key = value;
        } else if (arg == "--library" || arg.rfind("--library=", 0) == 0) {
            if (parsed.library)
                return base::Status::Error("--library given twice");
            if (arg == "--library" && i + 1 == args.size())
                return base::Status::Error("--library needs a folder");
            std::string value = arg == "--library" ? args[++i] : arg.substr(10);
            if (value.empty())
                return base::Status::Error("--library needs a folder");
            parsed.library = value;
        } else if (arg == "--accept-licence") {
            parsed.acceptLicence = true;
        } else if (arg == "--json") {
            parsed.json = true;
        } else if (arg == "connect" || arg == "install" || arg == "verify" || arg == "repair") {
            if (command)
                return base::Status::Error("one command at a time: " + arg);
            command = arg == "connect"   ? CliCommand::Connect
                      : arg == "install" ? CliCommand::Install
                      : arg == "verify"  ? CliCommand::Verify
                                         : CliCommand::Repair;
        } else if (arg.rfind("-", 0) == 0) {
            return base::Status::Error("unknown option: " + arg);
        } else if (command == CliCommand::Verify || command == CliCommand::Repair) {
            parsed.products.push_back(arg);
        } else if (std::all_of(arg.begin(), arg.end(),
                               [](char c) { return c >= 'a' && c <= 'z'; })) {
            return base::Status::Error("unknown command: " + arg);
        } else {
            // A stray word may well be a customer key put in the wrong place.
            return base::Status::Error("unexpected argument (not repeated here)");
        }
    }
    if (!command && parsed.library)
        command = CliCommand::Library;
    if (!command)
        return base::Status::Error("no command given");
    // Agreeing belongs to installing; on connect it would be a script that
    // believes it installs.
    if (parsed.acceptLicence && *command != CliCommand::Install && *command != CliCommand::Repair)
        return base::Status::Error("--accept-licence belongs to install and repair");
    if (parsed.json && *command != CliCommand::Verify)
        return base::Status::Error("--json belongs to verify");
    if (parsed.library && *command == CliCommand::Verify)
        return base::Status::Error("--library goes with connect, install and repair, or alone");
    if (parsed.key && *command == CliCommand::Verify)
        return base::Status::Error("--key belongs to connect, install and repair");
    parsed.command = *command;
    return parsed;
}

} // namespace pelorin::cli
