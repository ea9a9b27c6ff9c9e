#include "ContentFolder.h"

#include "base/Files.h"
#include "base/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin::base;

namespace devserver {

namespace fs = std::filesystem;

ContentFile::ContentFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

bool ContentFile::readAt(std::uint64_t offset, char* buffer, std::size_t length) const {
    while (length > 0) {
        ssize_t n = ::pread(fd_.get(), buffer, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

namespace {

// The path under which the system knows an open file now: the answer to
// "which file did we get", whatever links the open went through.
std::optional<fs::path> openedPath(int fd) {
#if defined(__APPLE__)
    char buffer[PATH_MAX];
    if (::fcntl(fd, F_GETPATH, buffer) != 0)
        return std::nullopt;
    return fs::path(buffer);
#else
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec)
        return std::nullopt;
    return path;
#endif
}

bool isInside(const fs::path& path, const fs::path& folder) {
    auto [folderEnd, pathEnd] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folderEnd == folder.end();
}

} // namespace

Resolve openInside(const fs::path& root, std::string_view relative,
                   std::shared_ptr<ContentFile>& file) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos ||
        relative.find('\\') != std::string_view::npos)
        return Resolve::Refused;
    if (!HasOnlyPlainElements(relative, "/"))
        return Resolve::Refused;
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec)
        return Resolve::NotFound;
    const fs::path candidate = base / fs::path(std::string(relative));
    // A link that leads out is refused before anything outside is opened; the
    // check after the open is the one that counts, as the links may change
    // in between.
    if (fs::path resolved = fs::weakly_canonical(candidate, ec); !ec && !isInside(resolved, base))
        return Resolve::Refused;
    // O_NONBLOCK: a FIFO planted in the folder must not block the open; it is
    // refused below like every other file that is not a regular one.
    UniqueFd fd(::open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid())
        return Resolve::NotFound;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Resolve::NotFound;
    auto opened =
        std::make_shared<ContentFile>(std::move(fd), static_cast<std::uint64_t>(info.st_size));
    // Without a way to ask, nothing is served rather than something unchecked.
    std::optional<fs::path> real = openedPath(opened->descriptor());
    if (!real || !isInside(*real, base))
        return Resolve::Refused;
    file = std::move(opened);
    return Resolve::Found;
}

std::optional<std::string> readContentFile(const fs::path& root, std::string_view relative) {
    std::shared_ptr<ContentFile> file;
    if (openInside(root, relative, file) != Resolve::Found || file->size() > kMaxContentTextBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(file->size()), '\0');
    if (!file->readAt(0, bytes.data(), bytes.size()))
        return std::nullopt;
    return bytes;
}

std::string expandPlaceholders(std::string_view text,
                               const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos)
            break;
        std::size_t close = text.find('}', open);
        if (close == std::string_view::npos)
            break;
        out.append(text.substr(pos, open - pos));
        auto it = values.find(std::string(text.substr(open + 1, close - open - 1)));
        if (it != values.end()) {
            out += it->second;
            pos = close + 1;
        } else {
            out += '{';
            pos = open + 1;
        }
    }
    out.append(text.substr(pos));
    return out;
}

std::string contentTypeFor(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".txt", "text/plain"},      {".ver", "text/plain"},      {".ini", "text/plain"},
        {".html", "text/html"},      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
        {".rtf", "application/rtf"}, {".zip", "application/zip"},
    };
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

} // namespace devserver
