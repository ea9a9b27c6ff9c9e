#pragma once

#include <string>
#include <string_view>

// Small text and file helpers shared by every layer.

// Removes blanks and control characters (every code unit up to and including
// the space character) from both ends.
[[nodiscard]] std::string Trim(std::string_view text);

// Every "\" becomes "/": package and manifest texts write relative paths the
// Windows way.
[[nodiscard]] std::string FixPath(std::string path);

// Replaces every occurrence of from by to, left to right, case-sensitive,
// without rescanning inserted text. An empty from leaves the text alone.
[[nodiscard]] std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The whole file with its lines joined by "\n"; empty when the file does not
// exist or cannot be read.
[[nodiscard]] std::string ReadTextFile(const std::string& path);

// Whole-file read into bytes; false when the file cannot be read.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& bytes);

// Writes the bytes to a temporary file beside path, flushes it to disk and
// renames it over path, so a crash or a full disk never leaves a truncated
// file behind. On failure the old file is untouched and error says why.
[[nodiscard]] bool WriteFileAtomic(const std::string& path, std::string_view bytes,
                                   std::string* error = nullptr, unsigned mode = 0644);

// Every element of a relative path, split at any of the separators, is a
// real name: none is empty, "." or "..". Paths that come from outside (package
// indexes, request paths) must pass this before they touch the file system.
[[nodiscard]] bool HasOnlyPlainElements(std::string_view path, std::string_view separators);

[[nodiscard]] bool StartsWith(std::string_view text, std::string_view prefix);
[[nodiscard]] std::string ToLower(std::string text);
// The text cut to at most max bytes (the record fields of the job table and the
// worker's action text are short strings of 255 characters).
[[nodiscard]] std::string Cut(std::string text, std::size_t max = 255);
