/*
 * Converts paths name by name between POSIX form and AppleScript's colon form, with the volume
 * name as the shared prefix; only the way back to POSIX checks its input and can fail.
 */
#include "install/elevated/HfsPath.h"

#include <algorithm>

namespace pelorin::install {

std::string PosixToHfs(const std::string& posixPath, bool isFolder) {
    std::string out = kHfsVolume;
    std::size_t pos = 0;
    while (pos < posixPath.size()) {
        std::size_t end = posixPath.find('/', pos);
        if (end == std::string::npos)
            end = posixPath.size();
        // Empty names from a leading, doubled or trailing slash are skipped: "/a//b" gives
        // "Macintosh HD:a:b".
        if (end > pos) {
            std::string name = posixPath.substr(pos, end - pos);
            std::replace(name.begin(), name.end(), ':', '/');
            out += ":" + name;
        }
        pos = end + 1;
    }
    // The bare root gets its colon even when isFolder is false, since HfsToPosix accepts nothing
    // without "Macintosh HD:".
    if (isFolder || out == kHfsVolume)
        out += ":";
    return out;
}

base::Result<std::string> HfsToPosix(const std::string& hfsPath) {
    const std::string volume = std::string(kHfsVolume) + ":";
    if (hfsPath.compare(0, volume.size(), volume) != 0)
        return base::Status::Error("not a path on \"" + std::string(kHfsVolume) + "\": " + hfsPath);
    std::string rest = hfsPath.substr(volume.size());
    if (!rest.empty() && rest.back() == ':')
        rest.pop_back();
    if (rest.empty())
        return std::string("/");
    std::string out;
    std::size_t pos = 0;
    // With "<=" a leftover final colon yields one more, empty name: "home::" loses one colon
    // above, and "home:" is then refused.
    while (pos <= rest.size()) {
        std::size_t end = rest.find(':', pos);
        if (end == std::string::npos)
            end = rest.size();
        std::string name = rest.substr(pos, end - pos);
        if (name.empty() || name == "." || name == "..")
            return base::Status::Error("not a plain path: " + hfsPath);
        std::replace(name.begin(), name.end(), '/', ':');
        out += "/" + name;
        pos = end + 1;
    }
    return out;
}

} // namespace pelorin::install
