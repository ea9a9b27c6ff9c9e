#include "BxpTool.h"

#include "UpdateSigningKey.h"
#include "base/PrintableText.h"

#include "base/TextUtil.h"
#include "base/Version.h"
#include "engine/Sha256.h"
#include "install/package/FolderBelow.h"
#include "install/package/StagedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace bxp {

namespace {

const char* const kUsage =
    "usage: bxp pack DIR OUT.bxp4     pack every file below DIR into a package; prints its\n"
    "                                 SHA-256, the value of the manifest's SHA256 key\n"
    "       bxp list FILE             show the entries and their compressed sizes\n"
    "       bxp verify FILE           inflate every entry; exit status 0 when all are sound\n"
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

PackageStatus fail(PackageErrorCode code, std::string message) {
    return PackageStatus{code, std::move(message)};
}

// The first of the problems CheckPackageEntryNames found, and how many more.
PackageStatus nameFailure(const std::vector<std::string>& problems) {
    std::string message = problems.front();
    if (problems.size() > 1)
        message += " (and " + std::to_string(problems.size() - 1) + " more)";
    return fail(PackageErrorCode::BadName, std::move(message));
}

// Writes one entry below dir. Nothing already below dir redirects the write:
// OpenFolderBelow refuses a symbolic link on the way to the file's folder, and
// the file is written under a temporary name and renamed over its own, so a
// hard link there keeps its old bytes. A symbolic link (or anything but a
// regular file) at the file's own name is refused rather than replaced, so the
// user learns that the folder holds one.
PackageStatus unpackEntry(PackageReader& reader, const PackageEntry& entry,
                          const std::string& dir) {
    const std::string relative = FixPath(entry.name);
    if (relative.empty() || !HasOnlyPlainElements(relative, "/"))
        return fail(PackageErrorCode::BadName, "not a path inside the folder");
    const std::size_t slash = relative.rfind('/');
    const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    FolderBelow folder = OpenFolderBelow(
        dir, slash == std::string::npos ? std::string() : relative.substr(0, slash));
    if (folder.outcome != FolderOutcome::Opened)
        return fail(PackageErrorCode::Io, folder.reason);
    struct stat info {};
    if (::fstatat(folder.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return fail(PackageErrorCode::Io,
                        relative + " is a symbolic link; nothing is written through it");
        if (!S_ISREG(info.st_mode))
            return fail(PackageErrorCode::Io, relative + " exists and is not a regular file");
    } else if (errno != ENOENT) {
        return fail(PackageErrorCode::Io,
                    "cannot look at " + relative + ": " + std::strerror(errno));
    }

    StagedFile file(folder.fd.get(), name, dir + "/" + relative);
    if (Status st = file.create(); !st.ok())
        return fail(PackageErrorCode::Io, st.message());
    Status written;
    PackageStatus inflated = reader.inflate(entry, [&](std::string_view piece) {
        written = file.write(piece);
        return written.ok();
    });
    if (!written.ok())
        return fail(PackageErrorCode::Io, written.message());
    if (!inflated.ok())
        return inflated;
    // One flush for the whole package, at its end (see unpackPackage).
    if (Status st = file.commit(std::nullopt, StagedFile::Flush::WithThePackage); !st.ok())
        return fail(PackageErrorCode::Io, st.message());
    return {};
}

bool isInside(const fs::path& candidate, const fs::path& dir) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(candidate, ec);
    fs::path d = fs::weakly_canonical(dir, ec);
    auto [dirEnd, candEnd] = std::mismatch(d.begin(), d.end(), c.begin(), c.end());
    return dirEnd == d.end();
}

// bxp sign [--key KEYFILE] --version V ARCHIVE
int signCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto usage = [&] {
        err << kUsage;
        return 2;
    };
    std::string keyPath;
    std::optional<std::string> version;
    std::string archive;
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
        err << "bxp sign: the version " << PrintableText(*version)
            << " is empty or has blanks or line breaks\n";
        return 2;
    }
    if (keyPath.empty()) {
        const char* fromEnvironment = std::getenv("BXP_UPDATE_KEY");
        if (fromEnvironment == nullptr || *fromEnvironment == '\0') {
            err << "bxp sign: no key: give --key KEYFILE or set BXP_UPDATE_KEY\n";
            return 2;
        }
        keyPath = fromEnvironment;
    }
    struct stat info {};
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
    out << "signed " << PrintableText(archive) << " as version " << PrintableText(*version)
        << " into " << PrintableText(archive + ".sig") << " with the key "
        << key.value().publicKeyBase64() << "\n";
    return 0;
}

} // namespace

PackageStatus packFolder(const std::string& dir, const std::string& outPath, PackSummary& summary,
                         std::ostream& warnings) {
    summary = {};
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return fail(PackageErrorCode::Io, "not a folder: " + dir);
    if (isInside(outPath, dir))
        return fail(PackageErrorCode::Io, "the package must not be written inside " + dir);

    struct Item {
        std::string name;
        fs::path path;
    };
    std::vector<Item> items;
    // Entry names are taken lexically from the walk, never through links.
    fs::path base = fs::path(dir).lexically_normal();
    if (!base.has_filename() && base.has_parent_path() && base != base.root_path())
        base = base.parent_path();
    fs::recursive_directory_iterator it(base, ec), end;
    if (ec)
        return fail(PackageErrorCode::Io, "cannot read " + dir + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail(PackageErrorCode::Io, "cannot read " + dir + ": " + ec.message());
        const fs::directory_entry& entry = *it;
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            continue;
        std::string rel = entry.path().lexically_relative(base).generic_string();
        if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) {
            warnings << "skipped (not a regular file): " << PrintableText(rel) << "\n";
            ++summary.skipped;
            continue;
        }
        // The manager passes over ".DS_Store" entries without moving its read
        // position in the entry data, so their bytes would shift every later
        // entry: such files must never go into a package.
        if (entry.path().filename() == ".DS_Store") {
            warnings << "skipped (Finder file): " << PrintableText(rel) << "\n";
            ++summary.skipped;
            continue;
        }
        if (rel.find('\\') != std::string::npos)
            return fail(PackageErrorCode::BadName,
                        "\"" + rel + "\": \"\\\" is the index's path separator");
        std::replace(rel.begin(), rel.end(), '/', '\\');
        items.push_back(Item{rel, entry.path()});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.name < b.name; });
    // Checked before anything is compressed: a folder that holds "A.txt" and
    // "a.txt" must not cost a full packing run before the writer refuses it.
    std::vector<PackageEntry> planned;
    for (const Item& item : items)
        planned.push_back(PackageEntry{item.name, 0, 0});
    if (std::vector<std::string> problems = CheckPackageEntryNames(planned); !problems.empty())
        return nameFailure(problems);

    PackageWriter writer(outPath);
    for (const Item& item : items) {
        if (PackageStatus st = writer.addFile(item.name, item.path.string()); !st.ok())
            return st;
        ++summary.files;
        summary.inputBytes += fs::file_size(item.path, ec);
    }
    if (PackageStatus st = writer.finish(); !st.ok())
        return st;
    summary.packageBytes = fs::file_size(outPath, ec);
    return {};
}

PackageStatus verifyPackage(const std::string& path, VerifySummary& summary,
                            std::ostream& problems) {
    summary = {};
    PackageReader reader;
    if (PackageStatus st = reader.open(path); !st.ok())
        return st;
    // A package passes only if unpacking and installing it would too.
    const std::vector<std::string> nameProblems = CheckPackageEntryNames(reader.entries());
    for (const std::string& problem : nameProblems)
        problems << PrintableText(problem) << "\n";
    auto ignore = [](std::string_view) { return true; };
    for (const PackageEntry& entry : reader.entries()) {
        ++summary.entries;
        std::uint64_t size = 0;
        PackageStatus st = reader.inflate(entry, ignore, &size);
        summary.inflatedBytes += size;
        if (st.code == PackageErrorCode::Io || st.code == PackageErrorCode::Truncated)
            return st;
        if (!st.ok()) {
            ++summary.damaged;
            problems << PrintableText(entry.name) << ": " << PrintableText(st.message) << "\n";
        }
    }
    if (reader.fileSize() > reader.dataEnd()) {
        return fail(PackageErrorCode::Format,
                    std::to_string(reader.fileSize() - reader.dataEnd()) +
                        " bytes after the last entry (sizes in the index do not add up)");
    }
    if (!nameProblems.empty())
        return fail(PackageErrorCode::BadName,
                    std::to_string(nameProblems.size()) + " problems with entry names");
    if (summary.damaged > 0)
        return fail(PackageErrorCode::Inflate, std::to_string(summary.damaged) + " of " +
                                                   std::to_string(summary.entries) +
                                                   " entries damaged");
    return {};
}

PackageStatus unpackPackage(const std::string& path, const std::string& dir, std::uint64_t& files) {
    files = 0;
    PackageReader reader;
    if (PackageStatus st = reader.open(path); !st.ok())
        return st;
    // The whole index first: a hostile package writes nothing at all.
    if (std::vector<std::string> problems = CheckPackageEntryNames(reader.entries());
        !problems.empty())
        return nameFailure(problems);
    // The folder itself is the caller's choice and may be reached through links.
    if (FolderBelow target = OpenFolderBelow(dir, ""); target.outcome != FolderOutcome::Opened)
        return fail(PackageErrorCode::Io, target.reason);
    for (const PackageEntry& entry : reader.entries()) {
        if (PackageStatus st = unpackEntry(reader, entry, dir); !st.ok())
            return fail(st.code, "\"" + entry.name + "\": " + st.message);
        ++files;
    }
    if (Status st = SyncFileSystemOf(dir); !st.ok())
        return fail(PackageErrorCode::Io, st.message());
    return {};
}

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
    if (cmd == "--version") {
        out << "bxp " << ProjectVersion << "\n";
        return 0;
    }
    auto report = [&](const std::string& what, const PackageStatus& st) {
        err << "bxp " << cmd << ": " << PrintableText(what) << ": " << PrintableText(st.message)
            << "\n";
        return 1;
    };

    if (cmd == "pack" && args.size() == 3) {
        PackSummary s;
        if (PackageStatus st = packFolder(args[1], args[2], s, err); !st.ok())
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
        return 0;
    }
    if (cmd == "list" && args.size() == 2) {
        PackageReader reader;
        if (PackageStatus st = reader.open(args[1]); !st.ok())
            return report(args[1], st);
        std::uint64_t total = 0;
        for (const PackageEntry& e : reader.entries()) {
            out << e.compressedSize << "\t" << PrintableText(e.name) << "\n";
            total += e.compressedSize;
        }
        out << reader.entries().size() << " entries, " << total << " bytes compressed\n";
        return 0;
    }
    if (cmd == "verify" && args.size() == 2) {
        VerifySummary s;
        if (PackageStatus st = verifyPackage(args[1], s, err); !st.ok())
            return report(args[1], st);
        out << "OK: " << s.entries << " entries inflate to " << s.inflatedBytes << " bytes\n";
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
    if (cmd == "sign")
        return signCommand(args, out, err);
    if (cmd == "unpack" && args.size() == 3) {
        std::uint64_t files = 0;
        if (PackageStatus st = unpackPackage(args[1], args[2], files); !st.ok())
            return report(args[1], st);
        out << "unpacked " << files << " files into " << args[2] << "\n";
        return 0;
    }
    return usage();
}

} // namespace bxp
