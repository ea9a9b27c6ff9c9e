#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::install {

// Mono companions of stereo sound samples. A sample whose file name carries
// both " _s" and " CS " asks for one; the companion keeps the first channel.

[[nodiscard]] bool WantsMonoCompanion(std::string_view fileName);

// "Kick CS _s01.wav" -> "Kick _c01.wav": the first " _s" becomes " _c", then
// the first " CS" goes (case-sensitive).
[[nodiscard]] std::string MonoCompanionName(const std::string& stereoName);

// A file or anything else already takes the name in the folder.
[[nodiscard]] bool NameTaken(int folderFd, const std::string& name);

// Reads the stereo file of the folder as headerless interleaved 16-bit frames
// and writes the first two bytes of every four to monoName (renamed into place
// when complete), block by block. Neither file is followed through a link. An
// empty file, or one whose last frame holds a single byte (4k+1 bytes), is an
// error and leaves no companion. written (optional) receives the companion's
// size, mode and SHA-256, taken from the bytes as they are written.
struct WrittenFile {
    std::uint64_t size = 0;
    unsigned mode = 0;
    std::string sha256;
};
[[nodiscard]] base::Status WriteMonoCompanion(int folderFd, const std::string& stereoName,
                                              const std::string& monoName,
                                              const std::string& shownMonoPath,
                                              WrittenFile* written = nullptr);

} // namespace pelorin::install
