#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::base {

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
[[nodiscard]] bool EndsWith(std::string_view text, std::string_view suffix);
[[nodiscard]] std::string ToLower(std::string text);
// "text", for a caption named in a message.
[[nodiscard]] std::string InQuotes(std::string_view text);
// The text cut to at most max characters (the record fields of the job table
// and the worker's action text are short strings of 255 characters). UTF-8
// text is cut between characters, never inside one.
[[nodiscard]] std::string Cut(std::string text, std::size_t max = 255);

// How many characters of a name from the server (a product's, a catalog
// section's) are shown in a row, a log line, a prompt or on the terminal.
// Longer ones lose their end, which only a server that is broken or hostile
// sends: a line must not grow with it.
inline constexpr std::size_t DisplayNameChars = 80;
// The text when it has at most max characters, else its first max - 1
// characters and "…". Cut between UTF-8 characters, never inside one.
[[nodiscard]] std::string Shortened(std::string_view text, std::size_t max = DisplayNameChars);

// The number with exactly `decimals` digits after a decimal point, whatever
// the user's locale says: these figures go into the log and the status line,
// which support staff read the same way everywhere.
[[nodiscard]] std::string FormatFixed(double value, int decimals);
// Whole mebibytes, rounded down: "64 MiB".
[[nodiscard]] std::string MiB(std::uint64_t bytes);

} // namespace pelorin::base
