#include "base/Files.h"

#include "base/AtomicFile.h"
#include "base/ReadAll.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::base {

namespace fs = std::filesystem;

namespace {

std::string MebibytesText(std::size_t bytes) {
    // Exact multiples are shown in MiB: 8388608 gives "8 MiB", while 1000 gives "1000 bytes".
    return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                   : std::to_string(bytes) + " bytes";
}

// Reads an open descriptor to its end and closes it; more than maxBytes is an
// error, found before anything is read when the file says its size.
Result<std::string> ReadAndClose(int descriptor, const std::string& path, std::size_t maxBytes) {
    const UniqueFd fd(descriptor);
    // The error number is a parameter so that errno is read before the string building in here can
    // change it.
    auto fail = [&](const char* what, int error) {
        return Status::Error(std::string(what) + " " + path + ": " + std::strerror(error));
    };
    auto tooLarge = [&] {
        return Status::Error("cannot read " + path + ": larger than " + MebibytesText(maxBytes));
    };
    struct stat info {};
    // Asking the descriptor and not the path means that type and size belong to the very file
    // being read, even if the path is renamed meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        return fail("cannot read", errno);
    // Opening a folder for reading succeeds; only its read fails.
    if (S_ISDIR(info.st_mode))
        return fail("cannot read", EISDIR);
    // Only a regular file's size says how much there is to read; a pipe or device passes here and
    // meets the limit in ReadAll.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return tooLarge();
    // The limit is passed on although the size was checked, because the file may have grown since
    // fstat.
    ReadAllResult read =
        ReadAll(fd.get(), maxBytes, S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0);
    if (read.error != 0)
        return fail("cannot read", read.error);
    if (read.tooLarge)
        return tooLarge();
    return std::move(read.bytes);
}

bool IsTemporaryName(const std::string& name, const std::string& target) {
    // For target "a.ini" the prefix has 10 characters, so a name must have 16: "a.ini.tmp-Xy12Zq"
    // matches, "a.ini.tmp-backup1" does not.
    const std::string prefix = target + ".tmp-";
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    // mkstemp's letters
    return std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
}

} // namespace

Status ErrnoFailure(const std::string& what, const std::string& path) {
    const int error = errno;
    return Status::Fail(ErrorCode::Disk, what + " " + path + ": " + std::strerror(error));
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::Error("cannot open " + path + ": " + std::strerror(errno));
    return ReadAndClose(fd, path, maxBytes);
}

Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path,
                                                     std::size_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOENT also covers a missing parent folder and a link to nothing. Other codes, such as
    // EACCES, go on to the error below.
    if (fd < 0 && errno == ENOENT)
        return std::optional<std::string>();
    if (fd < 0)
        return Status::Error("cannot open " + path + ": " + std::strerror(errno));
    Result<std::string> bytes = ReadAndClose(fd, path, maxBytes);
    if (!bytes.ok())
        return bytes.status();
    return std::optional<std::string>(std::move(bytes).value());
}

std::string ReadTextFile(const std::string& path) {
    Result<std::string> bytes = ReadWholeFile(path);
    if (!bytes.ok())
        return {};
    // Lines joined by LF: CR LF files read the same as LF files.
    std::string out;
    out.reserve(bytes.value().size());
    std::istringstream in(bytes.value());
    std::string line;
    // A flag, not out.empty(), tells the first line: a text that starts with an empty line would
    // otherwise lose its first break. The break after the last line is not kept, so "a\r\nb\n"
    // becomes "a\nb".
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!first)
            out += '\n';
        out += line;
        first = false;
    }
    return out;
}

namespace {

Status WriteAtomically(AtomicFile& file, std::string_view bytes) {
    if (Status opened = file.open(); !opened.ok())
        return opened;
    if (Status written = file.append(bytes); !written.ok())
        return written;
    return file.commit();
}

} // namespace

Status WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned newFileMode) {
    AtomicFile file(path, newFileMode);
    return WriteAtomically(file, bytes);
}

Status WriteSecretFileAtomic(const std::string& path, std::string_view bytes) {
    AtomicFile file(path, kSecretFileMode, FileMode::Exactly);
    return WriteAtomically(file, bytes);
}

Status RemoveEntriesWhere(
    const std::string& folder,
    const std::function<bool(const std::string& name, std::filesystem::file_type type)>& matches) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory)
        return {};
    std::string failures;
    // increment(ec) reports a failure where ++ would throw; the iterator then equals the end and
    // ec is looked at after the loop.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // A failed type lookup does not stop the loop; matches then sees file_type::none or
        // not_found and decides on that.
        std::error_code typeError;
        // The entry itself, never what a link of that name points to.
        if (!matches(it->path().filename().string(), it->symlink_status(typeError).type()))
            continue;
        std::error_code removeError;
        // For a link this removes the link and not its target. A failure is noted and the
        // remaining entries still get their turn.
        fs::remove_all(it->path(), removeError);
        if (removeError)
            failures += (failures.empty() ? "" : "; ") + std::string("cannot remove ") +
                        it->path().string() + ": " + removeError.message();
    }
    if (ec)
        return Status::Error("cannot list " + folder + ": " + ec.message());
    if (!failures.empty())
        return Status::Error(failures);
    return {};
}

Status RemoveStaleTemporaries(const std::string& path) {
    const fs::path target(path);
    // A bare name such as "a.ini" has an empty parent path. Listing "" would fail as not found,
    // which RemoveEntriesWhere takes for an empty folder, and nothing would be removed.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    // Only what mkstemp made: never a folder or a link of that name.
    return RemoveEntriesWhere(folder.string(), [&](const std::string& entry, fs::file_type type) {
        return IsTemporaryName(entry, name) && type == fs::file_type::regular;
    });
}

Status KeepToOwner(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return Status::Error("cannot read the mode of " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
        return {};
    if (::fchmod(fd.get(), st.st_mode & 07700) != 0)
        return Status::Error("cannot set the mode of " + path + ": " + std::strerror(errno));
    return {};
}

bool CreateFolder(const std::string& path) {
    std::error_code ec;
    // The return value is no use here: it is false for a folder that already exists. The check
    // below gives the answer.
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // Links are followed, so a link to nothing counts as absent, and so does a path that cannot be
    // examined.
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

Status SyncFile(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return Status::Error("cannot open " + path + ": " + std::strerror(errno));
    const bool synced = ::fsync(fd.get()) == 0;
    // errno is saved before the message is built, since building it may change errno.
    const int saved = errno;
    if (!synced)
        return Status::Error("cannot write " + path + ": " + std::strerror(saved));
    return {};
}

} // namespace pelorin::base
