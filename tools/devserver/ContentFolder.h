#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// Maps request paths onto files of the content folder. Nothing outside the
// folder can be reached: ".." and "." elements are refused (httplib has
// already decoded %2e%2e%2f into "../" by the time we see the path), and so is
// a symbolic link that leads out of the folder.
enum class Resolve { Found, NotFound, Refused };

[[nodiscard]] Resolve resolveInside(const std::filesystem::path& root, std::string_view relative,
                                    std::filesystem::path& file);

// The whole file, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> readContentFile(const std::filesystem::path& file);

// Replaces every "{NAME}" whose NAME is a key of values; other braces stay.
// The content's texts name the servers this way because their ports are only
// known once the dev server runs.
[[nodiscard]] std::string expandPlaceholders(std::string_view text,
                                             const std::map<std::string, std::string>& values);

// MIME type by file extension, for the few kinds the content folder holds.
[[nodiscard]] std::string contentTypeFor(const std::filesystem::path& file);

} // namespace devserver
