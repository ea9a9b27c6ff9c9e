#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::base {

// File and folder operations of every layer. Paths use "/".

// No cap on what a read may take.
inline constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();

// The whole file as bytes; an error (with the system's reason) when it does not
// exist or cannot be read, or holds more than maxBytes (checked before reading
// when the file is a regular one, and while reading).
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path,
                                                std::size_t maxBytes = kAnySize);

// The whole file as bytes, or nothing when there is no file at path. Anything
// else at path that cannot be read as a file (no permission, a folder) is an
// error: callers must not take it for a missing file and write over it.
// A file of more than maxBytes is an error as well.
[[nodiscard]] Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path,
                                                                   std::size_t maxBytes = kAnySize);

// The whole file with its lines joined by "\n"; empty when the file does not
// exist or cannot be read.
[[nodiscard]] std::string ReadTextFile(const std::string& path);

// Writes the bytes to a temporary file beside path, flushes it to disk and
// renames it over path, so a crash or a full disk never leaves a truncated
// file behind. On failure the old file is untouched. The new file gets the
// mode of the file it replaces, or newFileMode when there was none.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view bytes,
                                     unsigned newFileMode = 0644);
// The same for a file that holds a secret (the customer key): it is always
// kSecretFileMode, whatever mode the file it replaces had.
[[nodiscard]] Status WriteSecretFileAtomic(const std::string& path, std::string_view bytes);

// Takes group and others' access away from the file at path (a link there
// is not followed): for a file found holding a secret.
[[nodiscard]] Status KeepToOwner(const std::string& path);

// Removes the temporary files WriteFileAtomic leaves beside path when the
// process is killed between creating and renaming one (path + ".tmp-" + six
// letters or digits). Only for start-up: a write of path running in another
// process at the same moment would lose its temporary file and fail.
[[nodiscard]] Status RemoveStaleTemporaries(const std::string& path);

// Removes (with what they hold) the entries of folder for which matches says
// yes, given each entry's name and its own type (a link is a link). A folder
// that is not there holds nothing; failures are collected into one error.
[[nodiscard]] Status RemoveEntriesWhere(
    const std::string& folder,
    const std::function<bool(const std::string& name, std::filesystem::file_type type)>& matches);

// A file operation that failed as errno tells, read at the call: "cannot
// read PATH: No such file or directory" (ErrorCode::Disk).
[[nodiscard]] Status ErrnoFailure(const std::string& what, const std::string& path);

// Pushes the bytes of the file at path to the disk (fsync).
[[nodiscard]] Status SyncFile(const std::string& path);

// Creates a folder with all missing parents; false when it does not exist afterwards.
bool CreateFolder(const std::string& path);
[[nodiscard]] bool FolderExists(const std::string& path);
// A file (not a folder) exists at path.
[[nodiscard]] bool FileExists(const std::string& path);

// $HOME, or the account's home directory when HOME is empty.
[[nodiscard]] std::string HomeFolder();

} // namespace pelorin::base
