#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by every layer.

// Removes blanks and control characters (every code unit up to and including
// the space character) from both ends.
[[nodiscard]] std::string Trim(std::string_view text);

// Every "\" becomes "/": package and manifest texts write relative paths the
// Windows way.
[[nodiscard]] std::string FixPath(std::string path);

// Replaces every occurrence of from by to, left to right, case-sensitive,
// without rescanning inserted text. An empty from leaves the text alone.
[[nodiscard]] std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// Every element of a relative path, split at any of the separators, is a
// real name: none is empty, "." or "..". Paths that come from outside (package
// indexes, request paths) must pass this before they touch the file system.
[[nodiscard]] bool HasOnlyPlainElements(std::string_view path, std::string_view separators);
// One plain element: a file name that names a file in the folder it is joined
// to ("/" and "\" count as separators).
[[nodiscard]] bool IsPlainName(std::string_view name);

[[nodiscard]] bool StartsWith(std::string_view text, std::string_view prefix);
[[nodiscard]] std::string ToLower(std::string text);
// The text cut to at most max bytes (the record fields of the job table and the
// worker's action text are short strings of 255 characters).
[[nodiscard]] std::string Cut(std::string text, std::size_t max = 255);
