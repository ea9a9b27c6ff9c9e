/*
 * Converts between index text and entry records, and judges whether the names of an index can be
 * unpacked side by side. Parsing gives every entry its offset from a running sum of sizes, so the
 * order of the lines must be the order of the streams. It does not judge names; that is a separate
 * step on the parsed entries, which first tests each name alone and then compares landing keys
 * across the list. Nothing is kept between calls.
 */
#include "install/package/PackageIndex.h"

#include "base/TextUtil.h"

#include <charconv>
#include <climits>
#include <unordered_map>
#include <utility>

namespace pelorin::install {

namespace {

base::Status malformed(std::string message) {
    return base::Status::Fail(base::ErrorCode::Format, std::move(message));
}

// Shifts give the same bytes on any host byte order: 0x0102 becomes 02 01 00 00.
void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace

base::Status ParsePackageIndex(std::string_view index, std::uint64_t dataStart,
                               std::vector<PackageEntry>& entries) {
    // After a failure further down, entries still holds the lines before the bad one, so the
    // status decides whether it may be used.
    entries.clear();
    if (index.size() > PackageIndexMaxBytes)
        return malformed("index of " + std::to_string(index.size()) +
                         " bytes is over the limit of " + std::to_string(PackageIndexMaxBytes) +
                         " bytes");
    std::uint64_t offset = dataStart;
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    while (pos < index.size()) {
        std::size_t end = index.find('\n', pos);
        std::string_view line =
            index.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // A final LF puts pos at index.size() and ends the loop, so no empty line follows it.
        pos = end == std::string_view::npos ? index.size() : end + 1;
        ++lineNo;
        if (entries.size() == PackageMaxEntries)
            return malformed("index lists more than " + std::to_string(PackageMaxEntries) +
                             " entries");
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first "~" splits the line, so "a~b~5" fails on the number "b~5". An empty line fails
        // here.
        std::size_t tilde = line.find('~');
        if (tilde == std::string_view::npos)
            return malformed("index line " + std::to_string(lineNo) + " has no \"~\"");
        std::string_view number = line.substr(tilde + 1);
        std::uint64_t size = 0;
        // Signs and spaces do not parse, a value over 64 bits sets ec, and "12x" leaves next short
        // of the end.
        auto [next, ec] = std::from_chars(number.data(), number.data() + number.size(), size);
        if (number.empty() || number.size() > 100 || ec != std::errc() ||
            next != number.data() + number.size())
            return malformed("index line " + std::to_string(lineNo) + " has no size after \"~\"");
        // Compared by subtraction because offset + size could wrap around.
        if (size > UINT64_MAX - offset)
            return malformed("index line " + std::to_string(lineNo) + " has an impossible size");
        entries.push_back(PackageEntry{std::string(line.substr(0, tilde)), size, offset});
        // With dataStart 20 and sizes 5 and 7, the entries start at 20 and 25.
        offset += size;
    }
    return {};
}

// Names go in unchecked; one with "~" or a line break would not parse back as the same entry.
std::string PackageIndexText(const std::vector<PackageEntry>& entries) {
    std::string text;
    for (const PackageEntry& e : entries)
        text += e.name + "~" + std::to_string(e.compressedSize) + "\r\n";
    return text;
}

std::string PackageHeaderAndIndex(const std::string& index) {
    unsigned char len[4];
    putLe32(len, static_cast<std::uint32_t>(index.size()));
    // The explicit 4 keeps zero bytes of the length, which would otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(len), 4) + index;
}

std::string CheckPackageEntryName(std::string_view name) {
    if (name.empty())
        return "empty name";
    for (char c : name) {
        if (c == '~')
            return "\"~\" ends the name in the index";
        // Without the cast, UTF-8 bytes from 0x80 up would count as negative where char is signed,
        // and be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "control character in name";
    }
    if (name.front() == '\\' || name.front() == '/' || name.find(':') != std::string_view::npos)
        return "not a relative path";
    if (!base::HasOnlyPlainElements(name, "\\/"))
        return "empty, \".\" or \"..\" path element";
    return {};
}

// "Drums\Kick.WAV" becomes "drums/kick.wav"; bytes outside ASCII stay as they are.
std::string PackageEntryLandingKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

std::vector<PackageNameProblem> FindPackageNameProblems(const std::vector<PackageEntry>& entries) {
    std::vector<PackageNameProblem> problems;
    auto quoted = [](const std::string& name) { return "\"" + name + "\""; };
    // Landing key -> the first entry that lands there.
    std::unordered_map<std::string, const PackageEntry*> files;
    // The pointers refer into the caller's entries, which must stay unchanged meanwhile.
    std::vector<std::pair<const PackageEntry*, std::string>> landed;
    for (const PackageEntry& e : entries) {
        if (std::string why = CheckPackageEntryName(e.name); !why.empty()) {
            problems.push_back({e.name, why});
            continue;
        }
        std::string key = PackageEntryLandingKey(e.name);
        // emplace keeps the earlier entry, so a third duplicate is also reported against the
        // first.
        auto [it, inserted] = files.emplace(key, &e);
        if (!inserted) {
            problems.push_back({e.name, "lands on the same file as " + quoted(it->second->name)});
            continue;
        }
        landed.emplace_back(&e, std::move(key));
    }
    // Checked once every file is known, so the order of the two entries in the
    // index does not matter.
    for (const auto& [entry, key] : landed) {
        // For "a/b/c" this looks up "a", then "a/b"; the full key is left out, as it would find
        // the entry itself.
        for (std::size_t slash = key.find('/'); slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            auto it = files.find(key.substr(0, slash));
            if (it != files.end()) {
                problems.push_back({entry->name, "needs a folder where " +
                                                     quoted(it->second->name) + " is a file"});
                break;
            }
        }
    }
    return problems;
}

std::vector<std::string> CheckPackageEntryNames(const std::vector<PackageEntry>& entries) {
    std::vector<std::string> lines;
    for (const PackageNameProblem& p : FindPackageNameProblems(entries))
        lines.push_back("\"" + p.entryName + "\": " + p.reason);
    return lines;
}

} // namespace pelorin::install
