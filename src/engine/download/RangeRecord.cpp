/*
 * Keeps the resume record of a partial file as short text of key=value lines: the digest, the
 * length, and a line for each range in place. Writing builds the whole text first and replaces the
 * file in one step. Reading takes the text entirely or not at all: a line that does not parse, an
 * unknown key, another digest or a range past the length gives none, and the caller then discards
 * the partial bytes.
 */
#include "engine/download/RangeRecord.h"

#include "base/Files.h"
#include "base/ReadAll.h"
#include "base/TextUtil.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace pelorin::engine {

namespace {

// A record of a file cut into this many ranges is not ours.
constexpr std::size_t MaxRecordBytes = 256 * 1024;

// The text must be used up to its end: "12x" stops at the x, "+5" at its first character. "-5"
// parses, but n >= 0 turns it down.
bool ReadNumber(std::string_view text, std::int64_t& n) {
    const char* end = text.data() + text.size();
    return !text.empty() && std::from_chars(text.data(), end, n).ptr == end && n >= 0;
}

// "<part>.ranges.tmp-" and mkstemp's six letters or digits.
bool IsRecordTemporary(const std::string& name) {
    constexpr std::string_view marker = ".part.ranges.tmp-";
    const std::size_t at = name.rfind(marker);
    // With "a.part.ranges.tmp-x7Qz09" the marker starts at 1 and has 17 characters, so the length
    // must be 1 + 17 + 6 = 24.
    if (at == std::string::npos || at == 0 || name.size() != at + marker.size() + 6)
        return false;
    return std::all_of(
        name.begin() + static_cast<std::ptrdiff_t>(at + marker.size()), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
}

// The record's text, when a regular file of a record's size is at path.
// Anything else planted there (a FIFO, a device, a link) is never waited on
// nor followed.
std::optional<std::string> ReadRecordText(const std::string& path) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(MaxRecordBytes))
        return std::nullopt;
    // The limit is given again because the file can grow after fstat measured it.
    base::ReadAllResult text = base::ReadAll(fd.get(), MaxRecordBytes);
    if (!text.ok())
        return std::nullopt;
    return std::move(text.bytes);
}

} // namespace

std::string RangeRecordPath(const std::string& partPath) {
    // IsRecordTemporary spells out this suffix too; change both together, or the clean-up misses
    // the temporaries.
    return partPath + ".ranges";
}

std::optional<RangeRecord> ReadRangeRecord(const std::string& path, const std::string& sha256) {
    std::optional<std::string> text = ReadRecordText(path);
    if (!text)
        return std::nullopt;
    RangeRecord record;
    bool hasTotal = false;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        const std::string_view key(line.data(), eq);
        const std::string_view value = std::string_view(line).substr(eq + 1);
        if (key == "sha256") {
            record.sha256 = std::string(value);
        } else if (key == "total") {
            hasTotal = ReadNumber(value, record.total);
            if (!hasTotal)
                return std::nullopt;
        } else if (key == "done") {
            // "0-4095" gives first 0 and last 4095, both included, so 4096 bytes; a last before
            // its first is turned down.
            const std::size_t dash = value.find('-');
            ByteRange r;
            if (dash == std::string_view::npos || !ReadNumber(value.substr(0, dash), r.first) ||
                !ReadNumber(value.substr(dash + 1), r.last) || r.last < r.first)
                return std::nullopt;
            record.done.push_back(r);
        } else {
            return std::nullopt;
        }
    }
    if (!hasTotal || record.sha256 != sha256)
        return std::nullopt;
    // Checked after the loop, since a done line may come before the total. With a total of 100,
    // 0-99 passes and 0-100 does not. Order and overlaps are left to RangePlan.
    for (const ByteRange& r : record.done)
        if (r.last >= record.total)
            return std::nullopt;
    return record;
}

base::Status WriteRangeRecord(const std::string& path, const RangeRecord& record) {
    std::string text = "sha256=" + record.sha256 + "\ntotal=" + std::to_string(record.total) + "\n";
    for (const ByteRange& r : record.done)
        text += "done=" + std::to_string(r.first) + "-" + std::to_string(r.last) + "\n";
    return base::WriteFileAtomic(path, text);
}

base::Status RemoveStaleRangeRecordTemporaries(const std::string& folder) {
    return base::RemoveEntriesWhere(
        folder, [](const std::string& name, std::filesystem::file_type type) {
            return type == std::filesystem::file_type::regular && IsRecordTemporary(name);
        });
}

} // namespace pelorin::engine
