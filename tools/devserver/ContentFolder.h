#pragma once

#include "base/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// A file of the content folder, open for reading. What is served is read from
// this descriptor, the very file that openInside checked, so swapping a path
// for a link after the check changes nothing.
class ContentFile final {
  public:
    ContentFile(pelorin::base::UniqueFd fd, std::uint64_t size);
    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;

    [[nodiscard]] std::uint64_t size() const { return size_; }
    // The open file (still owned here), for readers that take a descriptor.
    [[nodiscard]] int descriptor() const { return fd_.get(); }
    // Exactly length bytes from offset; false on a read error or an early end.
    [[nodiscard]] bool readAt(std::uint64_t offset, char* buffer, std::size_t length) const;

  private:
    pelorin::base::UniqueFd fd_;
    std::uint64_t size_;
};

// Opens the regular file a request path names below root. Nothing outside the
// folder can be reached: ".." and "." elements and backslashes are refused
// (httplib has already decoded %2e%2e%2f into "../" by the time we see the
// path), and the file is opened first and checked afterwards, by the path the
// system reports for the open descriptor, so a symbolic link that leads out of
// the folder is refused even if it appeared a moment ago. Links that stay
// inside the folder are followed.
enum class Resolve { Found, NotFound, Refused };

[[nodiscard]] Resolve openInside(const std::filesystem::path& root, std::string_view relative,
                                 std::shared_ptr<ContentFile>& file);

// Texts the server reads to answer (accounts, manifests, the download list)
// are at most this large.
inline constexpr std::uint64_t kMaxContentTextBytes = std::uint64_t{16} << 20;

// The whole regular file a path names below root, opened as openInside does
// (nothing outside the folder, no FIFO or device), or nothing when there is
// none, it is refused, larger than kMaxContentTextBytes or cannot be read.
[[nodiscard]] std::optional<std::string> readContentFile(const std::filesystem::path& root,
                                                         std::string_view relative);

// Replaces every "{NAME}" whose NAME is a key of values; other braces stay.
// The content's texts name the servers this way because their ports are only
// known once the dev server runs.
[[nodiscard]] std::string expandPlaceholders(std::string_view text,
                                             const std::map<std::string, std::string>& values);

// MIME type by file extension, for the few kinds the content folder holds.
[[nodiscard]] std::string contentTypeFor(const std::filesystem::path& file);

} // namespace devserver
