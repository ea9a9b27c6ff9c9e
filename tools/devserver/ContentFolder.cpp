#include "ContentFolder.h"

#include "base/Files.h"
#include "base/TextUtil.h"

#include <algorithm>

namespace devserver {

namespace fs = std::filesystem;

Resolve resolveInside(const fs::path& root, std::string_view relative, fs::path& file) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos ||
        relative.find('\\') != std::string_view::npos)
        return Resolve::Refused;
    if (!HasOnlyPlainElements(relative, "/"))
        return Resolve::Refused;
    std::error_code ec;
    fs::path candidate = root / fs::path(std::string(relative));
    if (!fs::exists(candidate, ec))
        return Resolve::NotFound;
    fs::path real = fs::canonical(candidate, ec);
    fs::path base = fs::canonical(root, ec);
    if (ec)
        return Resolve::NotFound;
    auto [baseEnd, realEnd] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (baseEnd != base.end())
        return Resolve::Refused;
    if (!fs::is_regular_file(real, ec))
        return Resolve::NotFound;
    file = real;
    return Resolve::Found;
}

std::optional<std::string> readContentFile(const fs::path& file) {
    Result<std::string> bytes = ReadWholeFile(file.string());
    if (!bytes.ok())
        return std::nullopt;
    return std::move(bytes).value();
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
