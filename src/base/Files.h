#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>

// File and folder operations of every layer. Paths use "/".

// The whole file as bytes; an error (with the system's reason) when it does not
// exist or cannot be read.
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path);

// The whole file with its lines joined by "\n"; empty when the file does not
// exist or cannot be read.
[[nodiscard]] std::string ReadTextFile(const std::string& path);

// Writes the bytes to a temporary file beside path, flushes it to disk and
// renames it over path, so a crash or a full disk never leaves a truncated
// file behind. On failure the old file is untouched. The new file gets the
// mode of the file it replaces, or newFileMode when there was none.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view bytes,
                                     unsigned newFileMode = 0644);

// Creates a folder with all missing parents; false when it does not exist afterwards.
bool CreateFolder(const std::string& path);
[[nodiscard]] bool FolderExists(const std::string& path);
// A file (not a folder) exists at path.
[[nodiscard]] bool FileExists(const std::string& path);

// $HOME, or the account's home directory when HOME is empty.
[[nodiscard]] std::string HomeFolder();
