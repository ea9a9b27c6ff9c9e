/*
 * Packs a folder into a package file, and checks, compares and unpacks such files, reporting each
 * outcome as a Status plus counts filled in for the caller. The functions share no state: each
 * opens its own reader or writer, resets its counts first and returns at the first failure it
 * can't go on from. Packing and unpacking both put the whole list of names through
 * CheckPackageEntryNames before writing, so a bad name costs no partial output. Packing ends by
 * reading the finished package back to make the sums that verifySums later compares.
 */
#include "BxpTool.h"

#include "base/Files.h"
#include "base/PrintableText.h"
#include "base/TextUtil.h"
#include "base/UniqueFd.h"
#include "install/package/FolderBelow.h"
#include "install/package/PackageDelta.h"
#include "install/package/PackageReader.h"
#include "install/package/PackageSums.h"
#include "install/package/PackageWriter.h"
#include "install/package/StagedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::base;
using namespace pelorin::install;

namespace fs = std::filesystem;

namespace bxp {

namespace {

Status fail(ErrorCode code, std::string message) {
    return Status::Fail(code, std::move(message));
}

// The first of the problems CheckPackageEntryNames found, and how many more.
Status nameFailure(const std::vector<std::string>& problems) {
    // The list must not be empty, as front() is read unchecked; callers test that first. With
    // three problems the text is the first one followed by " (and 2 more)".
    std::string message = problems.front();
    if (problems.size() > 1)
        message += " (and " + std::to_string(problems.size() - 1) + " more)";
    return fail(ErrorCode::UnsafeEntry, std::move(message));
}

// Writes one entry below dir. Nothing already below dir redirects the write:
// OpenFolderBelow refuses a symbolic link on the way to the file's folder, and
// the file is written under a temporary name and renamed over its own, so a
// hard link there keeps its old bytes. A symbolic link (or anything but a
// regular file) at the file's own name is refused rather than replaced, so the
// user learns that the folder holds one.
Status unpackEntry(PackageReader& reader, const PackageEntry& entry, const std::string& dir) {
    // Checked again for each entry, although unpackPackage has already checked the whole index:
    // this is the path that is really opened, after FixPath has changed it.
    const std::string relative = FixPath(entry.name);
    if (relative.empty() || !HasOnlyPlainElements(relative, "/"))
        return fail(ErrorCode::UnsafeEntry, "not a path inside the folder");
    // For "docs/img/a.png" the last slash is at 8, giving the name "a.png" and the folder
    // "docs/img". For "a.txt" there is no slash, so the whole text is the name and the folder is
    // empty, which means dir itself.
    const std::size_t slash = relative.rfind('/');
    const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    FolderBelow folder = OpenFolderBelow(
        dir, slash == std::string::npos ? std::string() : relative.substr(0, slash));
    if (folder.outcome != FolderOutcome::Opened)
        return fail(ErrorCode::Disk, folder.reason);
    struct stat info {};
    // Looks the name up relative to the folder already opened, so a folder swapped in the path
    // meanwhile has no effect. AT_SYMLINK_NOFOLLOW reports a link itself rather than its target;
    // without it the link test below could not succeed.
    if (::fstatat(folder.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return fail(ErrorCode::Disk,
                        relative + " is a symbolic link; nothing is written through it");
        if (!S_ISREG(info.st_mode))
            return fail(ErrorCode::Disk, relative + " exists and is not a regular file");
    } else if (errno != ENOENT) {
        // A missing file is the ordinary case and passes. Other errors leave it unknown what
        // stands at the name, so the entry fails.
        return fail(ErrorCode::Disk, "cannot look at " + relative + ": " + std::strerror(errno));
    }

    StagedFile file(folder.fd.get(), name, dir + "/" + relative);
    if (Status st = file.create(); !st.ok())
        return fail(ErrorCode::Disk, st.message());
    // Keeps the reason of a failed write, because the sink can hand inflate only a bool.
    Status written;
    Status inflated = reader.inflate(entry, [&](std::string_view piece) {
        written = file.write(piece);
        return written.ok();
    });
    // Tested before inflated: when the sink stops the inflating, the write error is the cause, and
    // inflate's own status would hide it. Both tests come before commit, so a partly inflated
    // entry never takes the file's name.
    if (!written.ok())
        return fail(ErrorCode::Disk, written.message());
    if (!inflated.ok())
        return inflated;
    // One flush for the whole package, at its end (see unpackPackage).
    if (Status st = file.commit(std::nullopt, StagedFile::Flush::WithThePackage); !st.ok())
        return fail(ErrorCode::Disk, st.message());
    return {};
}

// True when candidate is dir or lies below it. weakly_canonical resolves links in the part that
// exists, so a package file that is not there yet can be tested too. Whole path elements are
// compared: "/a/b/out" is inside "/a/b", but "/a/bc" is not, though its text begins the same way.
bool isInside(const fs::path& candidate, const fs::path& dir) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(candidate, ec);
    fs::path d = fs::weakly_canonical(dir, ec);
    auto [dirEnd, candEnd] = std::mismatch(d.begin(), d.end(), c.begin(), c.end());
    return dirEnd == d.end();
}

} // namespace

Status packFolder(const std::string& dir, const std::string& outPath, PackSummary& summary,
                  std::ostream& warnings) {
    summary = {};
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return fail(ErrorCode::Disk, "not a folder: " + dir);
    // A package inside the folder would be met by the walk and could be packed into itself.
    if (isInside(outPath, dir))
        return fail(ErrorCode::Disk, "the package must not be written inside " + dir);

    struct Item {
        std::string name;
        fs::path path;
    };
    std::vector<Item> items;
    // Entry names are taken lexically from the walk, never through links.
    fs::path base = fs::path(dir).lexically_normal();
    // A trailing slash leaves the path without a file name, so "pkg/" becomes "pkg" here. The root
    // folder has no name to fall back to and stays as it is.
    if (!base.has_filename() && base.has_parent_path() && base != base.root_path())
        base = base.parent_path();
    fs::recursive_directory_iterator it(base, ec), end;
    if (ec)
        return fail(ErrorCode::Disk, "cannot read " + dir + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail(ErrorCode::Disk, "cannot read " + dir + ": " + ec.message());
        const fs::directory_entry& entry = *it;
        // is_directory follows links, so the second test is needed to send a link to a folder on
        // to the warning below. Real folders get no entry of their own, which means that empty
        // folders are not recorded in the package.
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
        // On this platform a file name may itself contain "\". Once separators are converted, a
        // file named "a\b" would look the same as file "b" in folder "a", so packing stops.
        if (rel.find('\\') != std::string::npos)
            return fail(ErrorCode::UnsafeEntry,
                        "\"" + rel + "\": \"\\\" is the index's path separator");
        std::replace(rel.begin(), rel.end(), '/', '\\');
        items.push_back(Item{rel, entry.path()});
    }
    // The walk's order is unspecified; sorting makes the entry order depend on the names alone.
    // The comparison sees the converted names, with "\" in place of "/".
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.name < b.name; });
    // Checked before anything is compressed: a folder that holds "A.txt" and
    // "a.txt" must not cost a full packing run before the writer refuses it.
    std::vector<PackageEntry> planned;
    // Only names are known at this point, so the numeric fields are zero.
    for (const Item& item : items)
        planned.push_back(PackageEntry{item.name, 0, 0});
    if (std::vector<std::string> problems = CheckPackageEntryNames(planned); !problems.empty())
        return nameFailure(problems);

    PackageWriter writer(outPath);
    for (const Item& item : items) {
        if (Status st = writer.addFile(item.name, item.path.string()); !st.ok())
            return st;
        ++summary.files;
        summary.inputBytes += fs::file_size(item.path, ec);
    }
    // The package must be finished before its size and sums are taken, since both are read from
    // outPath. The sums file comes last, so a failed packing run writes none.
    if (Status st = writer.finish(); !st.ok())
        return st;
    summary.packageBytes = fs::file_size(outPath, ec);
    Result<std::vector<EntrySum>> sums = SumPackageFile(outPath);
    if (!sums.ok())
        return sums.failure();
    const std::string text = PackageSumsText(sums.value());
    if (Status st = WriteFileAtomic(PackageSumsPath(outPath), text); !st.ok())
        return st;
    summary.sumsBytes = text.size();
    return {};
}

Status verifySums(const std::string& packagePath, const std::string& sumsPath,
                  std::uint64_t& entries, std::ostream& problems) {
    entries = 0;
    // Reading is capped at PackageSumsMaxBytes, so an oversized file is not taken into memory.
    Result<std::string> text = ReadWholeFile(sumsPath, PackageSumsMaxBytes);
    if (!text.ok())
        return text.failure();
    std::vector<EntrySum> sums;
    if (Status st = ParsePackageSums(text.value(), sums); !st.ok())
        return fail(st.code(), sumsPath + ": " + st.message());
    PackageReader reader;
    if (Status st = reader.open(packagePath); !st.ok())
        return st;
    std::vector<std::string> found = CompareSumsWithIndex(sums, reader.entries());
    Result<std::vector<EntrySum>> actual = SumPackageFile(packagePath);
    if (!actual.ok())
        return actual.failure();
    // Lines and streams are paired by position, and the lists may differ in length: with five
    // lines and four streams, four pairs are compared.
    for (std::size_t i = 0; i < std::min(sums.size(), actual.value().size()); ++i) {
        const EntrySum& a = actual.value()[i];
        // With another offset or size the digests cover different bytes, and comparing them would
        // report the same entry twice.
        if (sums[i].offset != a.offset || sums[i].size != a.size)
            continue; // named above
        if (a.sha256 != sums[i].sha256)
            found.push_back("\"" + reader.entries()[i].name + "\": its stream's SHA-256 is " +
                            a.sha256 + ", not " + sums[i].sha256);
    }
    // Set only once everything has been read, so an earlier failure leaves the count at zero.
    entries = reader.entries().size();
    for (const std::string& p : found)
        problems << PrintableText(p) << "\n";
    if (!found.empty())
        return fail(ErrorCode::Checksum,
                    std::to_string(found.size()) + " entries disagree with " + sumsPath);
    return {};
}

Status diffPackages(const std::string& oldPath, const std::string& newPath, DiffSummary& summary) {
    summary = {};
    PackageReader oldReader, newReader;
    if (Status st = oldReader.open(oldPath); !st.ok())
        return fail(st.code(), oldPath + ": " + st.message());
    if (Status st = newReader.open(newPath); !st.ok())
        return fail(st.code(), newPath + ": " + st.message());
    Result<std::vector<EntrySum>> fresh = SumPackageFile(newPath);
    if (!fresh.ok())
        return fresh.failure();
    const UniqueFd oldFd(::open(oldPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!oldFd.valid())
        return fail(ErrorCode::Disk, "cannot open " + oldPath + ": " + std::strerror(errno));
    // The callback below can only answer "no digest", so the reason for a failed read is kept here
    // and tested after planning. Without that test a disk error would merely look like a stream
    // that can't be reused.
    Status readFailure;
    const auto& old = oldReader.entries();
    const PackageDelta delta = PlanPackageDelta(
        old,
        [&](std::size_t i) -> std::optional<std::string> {
            Result<std::string> d =
                Sha256OfFileRange(oldFd.get(), old[i].offset, old[i].compressedSize, oldPath);
            if (!d.ok()) {
                readFailure = d.failure();
                return std::nullopt;
            }
            return d.value();
        },
        fresh.value(), newReader.entries());
    if (!readFailure.ok())
        return readFailure;
    summary.packageBytes = newReader.fileSize();
    summary.sumsBytes = PackageSumsText(fresh.value()).size();
    // The first entry's offset is where the header and index end. A package without entries has
    // nothing after them, so the whole file counts as head.
    summary.headBytes =
        newReader.entries().empty() ? newReader.fileSize() : newReader.entries().front().offset;
    summary.streamBytes = delta.fetchBytes;
    summary.ranges = delta.fetch.size();
    summary.entries = delta.entries;
    // With 10 entries of which 7 are reused, 3 are changed; entries new to the package count as
    // changed too.
    summary.changedEntries = delta.entries - delta.reused.size();
    summary.reusedBytes = delta.reusedBytes;
    return {};
}

Status verifyPackage(const std::string& path, VerifySummary& summary, std::ostream& problems) {
    summary = {};
    PackageReader reader;
    if (Status st = reader.open(path); !st.ok())
        return st;
    // A package passes only if unpacking and installing it would too.
    const std::vector<std::string> nameProblems = CheckPackageEntryNames(reader.entries());
    for (const std::string& problem : nameProblems)
        problems << PrintableText(problem) << "\n";
    // Accepts and drops the bytes, so each entry is inflated to its end and nothing is written.
    auto ignore = [](std::string_view) { return true; };
    for (const PackageEntry& entry : reader.entries()) {
        ++summary.entries;
        std::uint64_t size = 0;
        Status st = reader.inflate(entry, ignore, &size);
        // Added before the status is looked at, so bytes from a damaged entry count as well.
        summary.inflatedBytes += size;
        // A file that cannot be read ends the check; a damaged entry is
        // counted and the check goes on with the next.
        if (st.code() == ErrorCode::Disk)
            return st;
        if (!st.ok()) {
            ++summary.damaged;
            problems << PrintableText(entry.name) << ": " << PrintableText(st.message()) << "\n";
        }
    }
    // The verdicts come after the loop so that problems lists every finding first. Just one
    // becomes the status: trailing bytes, then names, then damage. A file of 1000 bytes whose data
    // ends at 990 fails with 10 bytes left over.
    if (reader.fileSize() > reader.dataEnd()) {
        return fail(ErrorCode::Format,
                    std::to_string(reader.fileSize() - reader.dataEnd()) +
                        " bytes after the last entry (sizes in the index do not add up)");
    }
    if (!nameProblems.empty())
        return fail(ErrorCode::UnsafeEntry,
                    std::to_string(nameProblems.size()) + " problems with entry names");
    if (summary.damaged > 0)
        return fail(ErrorCode::Format, std::to_string(summary.damaged) + " of " +
                                           std::to_string(summary.entries) + " entries damaged");
    return {};
}

Status unpackPackage(const std::string& path, const std::string& dir, std::uint64_t& files) {
    files = 0;
    PackageReader reader;
    if (Status st = reader.open(path); !st.ok())
        return st;
    // The whole index first: a hostile package writes nothing at all.
    if (std::vector<std::string> problems = CheckPackageEntryNames(reader.entries());
        !problems.empty())
        return nameFailure(problems);
    // The folder itself is the caller's choice and may be reached through links.
    if (FolderBelow target = OpenFolderBelow(dir, ""); target.outcome != FolderOutcome::Opened)
        return fail(ErrorCode::Disk, target.reason);
    for (const PackageEntry& entry : reader.entries()) {
        // The first failing entry ends the run. Files unpacked before it stay in place, and files
        // tells how many there are.
        if (Status st = unpackEntry(reader, entry, dir); !st.ok())
            return fail(st.code(), "\"" + entry.name + "\": " + st.message());
        ++files;
    }
    // The commits above left flushing to this call, so success may be reported only after it.
    if (Status st = SyncFileSystemOf(dir); !st.ok())
        return fail(ErrorCode::Disk, st.message());
    return {};
}

} // namespace bxp
