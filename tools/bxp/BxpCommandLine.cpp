/*
 * Runs the bxp command line: the first argument picks a command, and the work on packages, sums
 * and keys is left to helpers from other headers. Results go to the out stream, while diagnostics
 * and usage errors go to err, so a script can read standard output by itself. The returned number
 * is meant as the exit status: 0 for success, 1 when the operation failed, 2 when the arguments
 * were unusable. Signing has its own function because it takes options in any order; the other
 * commands are matched by name and argument count.
 */
#include "BxpCommandLine.h"

#include "BxpTool.h"
#include "UpdateSigningKey.h"
#include "base/DottedVersion.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "base/Version.h"
#include "engine/download/Sha256.h"
#include "install/package/PackageReader.h"
#include "install/package/PackageSums.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sys/stat.h>

using namespace pelorin::base;
using namespace pelorin::engine;
using namespace pelorin::install;

namespace bxp {

namespace {

// Printed to out for --help and to err when the arguments do not fit. Nothing ties this text to
// the branches of runBxp, so a changed command or argument count has to be changed here as well.
const char* const kUsage =
    "usage: bxp pack DIR OUT.bxp4     pack every file below DIR into a package, and its entry\n"
    "                                 sums into OUT.bxp4.sums; prints the SHA-256 of each,\n"
    "                                 the values of the manifest's SHA256 and EntrySums keys\n"
    "       bxp list FILE             show the entries and their compressed sizes\n"
    "       bxp verify FILE [SUMS]    inflate every entry, and check the entry sums SUMS\n"
    "                                 (FILE.sums when it exists); exit status 0 when all\n"
    "                                 are sound\n"
    "       bxp diff OLD NEW          how many bytes the manager fetches to update a cached\n"
    "                                 OLD to NEW\n"
    "       bxp unpack FILE DIR       write the entries below DIR\n"
    "       bxp keygen KEYFILE        make a key for signing manager updates: the private key\n"
    "                                 goes to the new file KEYFILE (mode 0600, never\n"
    "                                 overwritten); prints the public key, the manager's\n"
    "                                 ManagerUpdatePublicKey (base64 of the raw 32 bytes)\n"
    "       bxp sign [--key KEYFILE] --version V ARCHIVE\n"
    "                                 write ARCHIVE.sig: base64 of the Ed25519 signature over\n"
    "                                 \"PELORIN-MANAGER-UPDATE\\n\" V \"\\n\" SHA-256 of ARCHIVE "
    "(lower-case\n"
    "                                 hex) \"\\n\", V being the version pm4mac.ver offers it as;\n"
    "                                 KEYFILE defaults to $BXP_UPDATE_KEY\n"
    "       bxp --help | --version\n"
    "Key files are Ed25519 private keys in unencrypted PEM (PKCS#8, \"BEGIN PRIVATE KEY\"),\n"
    "as \"openssl genpkey -algorithm ed25519\" writes them too. Keep them off the servers.\n";

// bxp sign [--key KEYFILE] --version V ARCHIVE
int signCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Everything that can be judged from the arguments is checked before the key is loaded, so
    // those mistakes end with status 2 and nothing is written. Only loading the key and signing
    // end with status 1.
    auto usage = [&] {
        err << kUsage;
        return 2;
    };
    std::string keyPath;
    // Optional rather than a plain string, so that an empty version given on the command line gets
    // its own message below instead of the general usage text.
    std::optional<std::string> version;
    std::string archive;
    // Starts at 1 because args[0] is the command itself. For "sign --key k.pem --version 1.2.8
    // a.zip", index 1 consumes 2 as its value, index 3 consumes 4, and index 5 becomes the
    // archive. An option without a following value, a second version or a second archive falls
    // through to the usage text.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size() && keyPath.empty())
            keyPath = args[++i];
        else if (args[i] == "--version" && i + 1 < args.size() && !version)
            version = args[++i];
        else if (archive.empty() && args[i] != "--key" && args[i] != "--version")
            archive = args[i];
        else
            return usage();
    }
    if (archive.empty() || !version)
        return usage();
    // The manager compares the trimmed text of pm4mac.ver; a version it
    // could never be offered as is a mistake, not something to sign.
    if (version->empty() || *version != Trim(*version) ||
        version->find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
        // The character set searched above needs its explicit length of 3: it begins with a NUL,
        // which would otherwise end the literal and leave nothing to search for. The version goes
        // into the signed text between line breaks, so a line break inside it would blur where it
        // ends.
        err << "bxp sign: the version " << PrintableText(*version)
            << " is empty or has blanks or line breaks\n";
        return 2;
    }
    // Nor is one that is not dotted numbers: the manager offers no update to it.
    if (!DottedVersion::Parse(*version)) {
        err << "bxp sign: the version " << PrintableText(*version)
            << " is not a version of dotted numbers (such as 1.2.8)\n";
        return 2;
    }
    // An explicit --key wins over the environment. A variable that is set but empty counts as
    // unset.
    if (keyPath.empty()) {
        const char* fromEnvironment = std::getenv("BXP_UPDATE_KEY");
        if (fromEnvironment == nullptr || *fromEnvironment == '\0') {
            err << "bxp sign: no key: give --key KEYFILE or set BXP_UPDATE_KEY\n";
            return 2;
        }
        keyPath = fromEnvironment;
    }
    struct stat info {};
    // The mask 077 keeps the permission bits of group and others: mode 0644 gives 044 and warns,
    // mode 0600 gives 0 and stays quiet. This is only a warning and signing goes on; a failed stat
    // is passed over here, and the load below decides whether the key is usable.
    if (::stat(keyPath.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
        err << "bxp sign: warning: " << PrintableText(keyPath)
            << " can be read by others than its owner\n";
    Result<UpdateSigningKey> key = UpdateSigningKey::load(keyPath);
    if (!key.ok()) {
        err << "bxp sign: " << PrintableText(key.message()) << "\n";
        return 1;
    }
    if (Status signedArchive = signArchive(key.value(), archive, *version); !signedArchive.ok()) {
        err << "bxp sign: " << PrintableText(signedArchive.message()) << "\n";
        return 1;
    }
    // Naming the public key shows which key was used, which is not obvious when its path came from
    // the environment.
    out << "signed " << PrintableText(archive) << " as version " << PrintableText(*version)
        << " into " << PrintableText(archive + ".sig") << " with the key "
        << key.value().publicKeyBase64() << "\n";
    return 0;
}

} // namespace

// Expects args without the program name, so args[0] is the command. Most branches test the
// argument count along with the name, so a known command with the wrong count matches none of them
// and ends at the usage text on the last line.
int runBxp(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto usage = [&] {
        err << kUsage;
        return 2;
    };
    if (args.empty())
        return usage();
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h") {
        out << kUsage;
        return 0;
    }
    // Matches only as the first argument; after "sign", the same word introduces the version to
    // sign.
    if (cmd == "--version") {
        out << "bxp " << ProjectVersion << "\n";
        return 0;
    }
    // Prints one line naming the command, the path concerned and the reason, and returns 1, so
    // that a branch can fail with a single return statement.
    auto report = [&](const std::string& what, const Status& st) {
        err << "bxp " << cmd << ": " << PrintableText(what) << ": " << PrintableText(st.message())
            << "\n";
        return 1;
    };

    if (cmd == "pack" && args.size() == 3) {
        PackSummary s;
        if (Status st = packFolder(args[1], args[2], s, err); !st.ok())
            return report(args[1], st);
        out << "packed " << s.files << " files (" << s.inputBytes << " bytes) into " << args[2]
            << " (" << s.packageBytes << " bytes)";
        if (s.skipped > 0)
            out << ", " << s.skipped << " skipped";
        out << "\n";
        // Read back from the disk: the digest is of the bytes a server will
        // serve, whatever the writer did on the way.
        Result<std::string> digest = Sha256OfFile(args[2]);
        if (!digest.ok()) {
            err << "bxp pack: " << PrintableText(digest.message()) << "\n";
            return 1;
        }
        out << "SHA256 " << digest.value() << "  " << PrintableText(args[2]) << "\n";
        // The sums file is hashed after the package, so a failure here ends with status 1 although
        // the SHA256 line is already out. A script should check the status before using the
        // output.
        const std::string sumsPath = PackageSumsPath(args[2]);
        Result<std::string> sumsDigest = Sha256OfFile(sumsPath);
        if (!sumsDigest.ok()) {
            err << "bxp pack: " << PrintableText(sumsDigest.message()) << "\n";
            return 1;
        }
        out << "EntrySums " << sumsDigest.value() << "  " << PrintableText(sumsPath) << "\n";
        return 0;
    }
    if (cmd == "list" && args.size() == 2) {
        PackageReader reader;
        if (Status st = reader.open(args[1]); !st.ok())
            return report(args[1], st);
        // Adds up the compressed sizes of the entries alone, which is not the size of the package
        // file.
        std::uint64_t total = 0;
        for (const PackageEntry& e : reader.entries()) {
            out << e.compressedSize << "\t" << PrintableText(e.name) << "\n";
            total += e.compressedSize;
        }
        out << reader.entries().size() << " entries, " << total << " bytes compressed\n";
        return 0;
    }
    if (cmd == "verify" && (args.size() == 2 || args.size() == 3)) {
        VerifySummary s;
        if (Status st = verifyPackage(args[1], s, err); !st.ok())
            return report(args[1], st);
        out << "OK: " << s.entries << " entries inflate to " << s.inflatedBytes << " bytes\n";
        struct stat info {};
        // A sums file named by the user is always checked, so a problem with it fails the command.
        // The default path beside the package is checked only if it exists; without it, the
        // inflate test alone decides and no second OK line appears.
        const std::string sums = args.size() == 3 ? args[2] : PackageSumsPath(args[1]);
        if (args.size() == 3 || ::stat(sums.c_str(), &info) == 0) {
            std::uint64_t entries = 0;
            if (Status st = verifySums(args[1], sums, entries, err); !st.ok())
                return report(sums, st);
            out << "OK: " << PrintableText(sums) << " holds the sums of all " << entries
                << " entries\n";
        }
        return 0;
    }
    if (cmd == "diff" && args.size() == 3) {
        DiffSummary d;
        if (Status st = diffPackages(args[1], args[2], d); !st.ok())
            return report(args[2], st);
        // An empty package would divide by zero, so its share is set to 0. Otherwise, 250 bytes to
        // fetch out of 1000 print as 25.00.
        const double percent =
            d.packageBytes == 0 ? 0.0 : 100.0 * double(d.fetched()) / double(d.packageBytes);
        char share[32];
        std::snprintf(share, sizeof share, "%.2f", percent);
        out << "fetch " << d.fetched() << " of " << d.packageBytes << " bytes (" << share
            << " %): " << d.sumsBytes << " of entry sums, " << d.headBytes
            << " of header and index, " << d.streamBytes << " of " << d.changedEntries << " of "
            << d.entries << " entries in " << d.ranges << (d.ranges == 1 ? " range" : " ranges")
            << "; " << d.reusedBytes << " bytes reused from " << PrintableText(args[1]) << "\n";
        return 0;
    }
    if (cmd == "keygen" && args.size() == 2) {
        Result<UpdateSigningKey> key = UpdateSigningKey::create(args[1]);
        if (!key.ok()) {
            err << "bxp keygen: " << PrintableText(key.message()) << "\n";
            return 1;
        }
        // The public key alone on standard output, for scripts.
        out << key.value().publicKeyBase64() << "\n";
        err << "bxp keygen: private key written to " << PrintableText(args[1])
            << " (owner only); the public key above is the manager's ManagerUpdatePublicKey\n";
        return 0;
    }
    // No argument count is tested here, since the options make it vary; signCommand checks its own
    // arguments.
    if (cmd == "sign")
        return signCommand(args, out, err);
    if (cmd == "unpack" && args.size() == 3) {
        std::uint64_t files = 0;
        if (Status st = unpackPackage(args[1], args[2], files); !st.ok())
            return report(args[1], st);
        out << "unpacked " << files << " files into " << args[2] << "\n";
        return 0;
    }
    // Reached by an unknown command and by a known one with the wrong number of arguments.
    return usage();
}

} // namespace bxp
