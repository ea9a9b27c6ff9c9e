/*
 * String helpers that work on bytes, and helpers that read or write a whole file. They share no
 * state, so they can be called in any order. File failures are reported through the return value:
 * ReadWholeFile and WriteFileAtomic return false, while ReadTextFile, built on the former, gives
 * an empty text.
 */
#include "app/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

std::string Trim(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, count as
    // blank and be trimmed off UTF-8 text.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string FixPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern is found at every position without moving pos on, so the loop would never
    // end.
    if (from.empty())
        return text;
    std::string out;
    size_t pos = 0;
    // The search resumes behind the match in the source text, so inserted text is never searched.
    // "1.2.7" with "." replaced by nothing collects "1", "2" and then the tail "7".
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    return out;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return !in.bad();
}

std::string ReadTextFile(const std::string& path) {
    std::string bytes;
    if (!ReadWholeFile(path, bytes))
        return {};
    // Lines joined by LF: CR LF files read the same as LF files.
    std::string out;
    out.reserve(bytes.size());
    std::istringstream in(bytes);
    std::string line;
    bool first = true;
    // The separator goes in front of each line but the first, so a final line break is dropped:
    // "a\r\nb\r\n" becomes "a\nb".
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!first)
            out += '\n';
        out += line;
        first = false;
    }
    return out;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error,
                     unsigned mode) {
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + " (" + path + "): " + std::strerror(errno);
        return false;
    };
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return fail("cannot create temporary file");
    ::fchmod(fd, static_cast<mode_t>(mode));
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so p and left advance by what was really written;
        // an interrupted call is simply repeated.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Kept because close and unlink may change errno, which fail turns into the message.
            int saved = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = saved;
            return fail("cannot write");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return fail("cannot flush");
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return fail("cannot replace");
    }
    return true;
}

bool HasOnlyPlainElements(std::string_view path, std::string_view separators) {
    std::size_t pos = 0;
    // The <= lets a path that is empty or ends in a separator produce one last empty element,
    // which is refused: "a/" gives "a" and then "".
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of(separators, pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (part.empty() || part == "." || part == "..")
            return false;
        pos = end + 1;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of a shorter text, which then compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::string ToLower(std::string text) {
    // Taking unsigned char keeps tolower within its defined range for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Cut(std::string text, std::size_t max) {
    if (text.size() > max)
        text.resize(max);
    return text;
}
