#include "DevServerCli.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace devserver {

const char* const kDevServerUsage =
    "usage: pelorin-devserver --content DIR [options]\n"
    "  --content DIR        content folder (accounts.ini, catalog.ini, static/, mirror0/ ...)\n"
    "  --port N             port of the account server and static files; the mirrors\n"
    "                       use N+1, N+2, N+3 (default 0: any free ports)\n"
    "  --state-dir DIR      where the CA, certificate and settings file go\n"
    "                       (default ./devserver-state)\n"
    "  --conf FILE          write the manager's settings file here instead\n"
    "  --rate KBPS          limit package downloads to KBPS KiB/s\n"
    "  --delay-ms N         answer every request N ms late (0-60000), as a server\n"
    "                       far away would\n"
    "  --mirror-down N      mirror N (0-2) answers DOWN in its status file, 503 for files\n"
    "  --mirror-off N       mirror N accepts no connections\n"
    "  --lie endless|huge-range|huge-total\n"
    "                       every mirror lies about its files: an endless body, a 206\n"
    "                       claiming 10^13 bytes, or one of a file of 2^50 bytes\n"
    "  --account-path PATH  folder of pl4_main.php (default /)\n"
    "  --cert FILE --key FILE [--ca FILE]\n"
    "                       serve with this certificate instead of a new local CA\n"
    "  --system-root DIR    written as SystemRoot, so the manager installs system\n"
    "                       files below DIR instead of /Applications and /Library\n"
    "  --offer-update VERSION\n"
    "                       static/pm4mac.ver answers VERSION (for example 1.2.8),\n"
    "                       so the manager offers to update itself\n"
    "  --update-signature good|bad|none\n"
    "                       static/pl4_man.zip.sig: the archive's true signature by the\n"
    "                       server's update key (default), one over an altered archive,\n"
    "                       or none (404)\n"
    "  --fail-manifest MID  COM=11 answers 500 for manifest MID (may be repeated)\n";

namespace {

bool parseNumber(const std::string& text, long min, long max, long& value) {
    // from_chars accepts no leading blank or plus sign and reports overflow, and the comparison of
    // end refuses trailing text: "12x" stops after 12 and fails. value may have changed even when
    // the result is false.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// One short word: the manager compares versions character by character, so
// letters are allowed, but nothing that would break the one-line answer.
bool isVersionText(const std::string& text) {
    // Empty text is refused because an empty offeredVersion means that the content's own version
    // file is served.
    return !text.empty() && text.size() <= 32 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '.' || c == '-' || c == '_';
           });
}

} // namespace

bool parseDevServerArgs(const std::vector<std::string>& args, DevServerOptions& options,
                        std::string& error) {
    options.stateDir = "devserver-state";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        if (i + 1 >= args.size()) {
            error = flag.rfind("--", 0) == 0 ? flag + " needs a value" : "unexpected " + flag;
            return false;
        }
        const std::string& value = args[++i];
        long n = 0;
        if (flag == "--content") {
            options.contentDir = value;
        } else if (flag == "--port") {
            if (!parseNumber(value, 0, 65532, n)) {
                error = "--port wants a number from 0 to 65532";
                return false;
            }
            options.port = static_cast<int>(n);
        } else if (flag == "--state-dir") {
            options.stateDir = value;
        } else if (flag == "--conf") {
            options.confPath = value;
        } else if (flag == "--rate") {
            if (!parseNumber(value, 0, 10'000'000, n)) {
                error = "--rate wants KiB per second";
                return false;
            }
            options.rateKbps = static_cast<unsigned>(n);
        } else if (flag == "--delay-ms") {
            if (!parseNumber(value, 0, 60'000, n)) {
                error = "--delay-ms wants milliseconds from 0 to 60000";
                return false;
            }
            options.delayMs = static_cast<unsigned>(n);
        } else if (flag == "--mirror-down" || flag == "--mirror-off") {
            if (!parseNumber(value, 0, 2, n)) {
                error = flag + " wants a mirror number 0, 1 or 2";
                return false;
            }
            options.mirrors[n] = flag == "--mirror-down" ? MirrorState::Down : MirrorState::Off;
        } else if (flag == "--account-path") {
            std::string path = value;
            if (path.empty() || path.front() != '/')
                path.insert(path.begin(), '/');
            if (path.back() != '/')
                path += '/';
            options.accountPath = path;
        } else if (flag == "--cert") {
            options.certFile = value;
        } else if (flag == "--key") {
            options.keyFile = value;
        } else if (flag == "--ca") {
            options.caFile = value;
        } else if (flag == "--system-root") {
            options.systemRoot = value;
        } else if (flag == "--offer-update") {
            if (!isVersionText(value)) {
                error = "--offer-update wants a version such as 1.2.8 (letters, digits, . - _)";
                return false;
            }
            options.offeredVersion = value;
        } else if (flag == "--update-signature") {
            if (value == "good")
                options.archiveSignature = ArchiveSignature::Good;
            else if (value == "bad")
                options.archiveSignature = ArchiveSignature::Bad;
            else if (value == "none")
                options.archiveSignature = ArchiveSignature::None;
            else {
                error = "--update-signature wants good, bad or none";
                return false;
            }
        } else if (flag == "--lie") {
            if (value == "endless")
                options.lie = MirrorLie::Endless;
            else if (value == "huge-range")
                options.lie = MirrorLie::HugeRange;
            else if (value == "huge-total")
                options.lie = MirrorLie::HugeTotal;
            else {
                error = "--lie wants endless, huge-range or huge-total";
                return false;
            }
        } else if (flag == "--fail-manifest") {
            options.failedManifests.insert(value);
        } else {
            error = "unknown option " + flag;
            return false;
        }
    }
    if (options.contentDir.empty()) {
        error = "--content is required";
        return false;
    }
    return true;
}

} // namespace devserver
