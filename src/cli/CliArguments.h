#pragma once

#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::cli {

enum class CliCommand {
    Help,    // --help: usage, nothing else
    Version, // --version: the version line, nothing else
    Connect, // log in, test the mirrors, show what Connect proposes
    Install, // the same, then install what it proposes
    Verify,  // check the installed files against the installed-file ledger
    Repair,  // connect, then repair the installed products (only their damaged files)
    // connect, then show every product: installed and offered versions, sizes
    List,
    // remove everything the manager installed (only with --yes)
    Uninstall,
    // --library DIR and no command: move the library, nothing else
    Library,
};

// How much the commands print besides their errors and warnings.
enum class CliVerbosity {
    Quiet, // --quiet: nothing but errors and warnings; the exit status says the rest
    Normal,
    Verbose, // --verbose: also each product's packages and the manager's status lines
};

// The command line of pelorin-cli.
struct CliArguments {
    CliCommand command = CliCommand::Help;
    std::optional<std::string> key;    // --key; empty: the environment, then the remembered key
    bool acceptLicence = false;        // --accept-licence (install and repair)
    std::vector<std::string> products; // install, verify, repair: the products, none for all
    bool json = false;                 // --json: list, connect, install, verify
    bool yes = false;                  // --yes: uninstall's confirmation
    CliVerbosity verbosity = CliVerbosity::Normal;
    // --limit-rate: bytes per second the downloads may take together, 0 for
    // none; it stands for the program setting. Not given: the setting holds.
    std::optional<std::int64_t> limitRate;
    // --library DIR: the library is moved there before the command
    std::optional<std::string> library;
};

// The arguments after the program name. Options may stand before or after the
// command; "--help" anywhere wins, then "--version". An error names what is wrong.
[[nodiscard]] base::Result<CliArguments> ParseCliArguments(const std::vector<std::string>& args);

// The usage text printed by --help and after a usage error.
[[nodiscard]] const std::string& CliUsage();

// The word that names command on the command line; "" for those named by an
// option (--help, --version, --library alone).
[[nodiscard]] std::string CommandName(CliCommand command);

} // namespace pelorin::cli
