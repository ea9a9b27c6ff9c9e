#include "install/package/StereoToMono.h"

#include "base/UniqueFd.h"
#include "engine/download/Sha256.h"
#include "install/package/StagedFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace pelorin::install {

namespace {

// A multiple of the 4-byte frame, so every block starts on a frame.
constexpr std::size_t kBlock = 256 * 1024;

std::string replaceFirst(std::string text, std::string_view from, std::string_view to) {
    if (std::size_t at = text.find(from); at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

bool WantsMonoCompanion(std::string_view fileName) {
    return fileName.find(" _s") != std::string_view::npos &&
           fileName.find(" CS ") != std::string_view::npos;
}

std::string MonoCompanionName(const std::string& stereoName) {
    return replaceFirst(replaceFirst(stereoName, " _s", " _c"), " CS", "");
}

bool NameTaken(int folderFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

base::Status WriteMonoCompanion(int folderFd, const std::string& stereoName,
                                const std::string& monoName, const std::string& shownMonoPath,
                                WrittenFile* written) {
    base::UniqueFd in(::openat(folderFd, stereoName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return base::Status::Error("cannot open " + stereoName + ": " + std::strerror(errno));
    StagedFile out(folderFd, monoName, shownMonoPath);
    if (base::Status st = out.create(); !st.ok())
        return st;

    std::vector<char> block(kBlock);
    std::vector<char> mono(kBlock / 2 + 2);
    std::uint64_t total = 0;
    std::uint64_t kept = 0;
    engine::Sha256 hash;
    for (;;) {
        ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return base::Status::Error("cannot read " + stereoName + ": " + std::strerror(errno));
        if (got == 0)
            break;
        // Blocks may come short of a whole frame; the position in the frame
        // is counted from the start of the file.
        std::size_t inBlock = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            if ((total + i) % 4 < 2)
                mono[inBlock++] = block[i];
        }
        total += static_cast<std::uint64_t>(got);
        const std::string_view piece(mono.data(), inBlock);
        if (base::Status st = out.write(piece); !st.ok())
            return st;
        if (written != nullptr)
            hash.update(piece);
        kept += inBlock;
    }
    // Each frame starts with two bytes of the first channel: the file must
    // hold at least one, and its last frame must not break off after one byte.
    if (total == 0)
        return base::Status::Error("empty stereo file " + stereoName);
    if (total % 4 == 1)
        return base::Status::Error("stereo file " + stereoName + " ends inside a sample");
    // In the folder of its stereo file, synced with the rest of the package.
    if (base::Status st = out.commit(std::nullopt, StagedFile::Flush::WithThePackage); !st.ok())
        return st;
    if (written != nullptr)
        *written = WrittenFile{kept, out.mode(), hash.finishHex()};
    return {};
}

} // namespace pelorin::install
