#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::engine {
class Sha256;
}

namespace pelorin::install {

// Copies size bytes at `from` in the open file `in` to the offset `to` in the
// open file `out`, a buffer at a time, with pread and pwrite: neither
// descriptor's position moves. hash, when given, takes every byte on the way
// (the reason this is no copy_file_range). A read that fails or ends early and
// a write that fails are Disk failures naming inPath or outPath.
[[nodiscard]] base::Status CopyFileRange(int in, std::uint64_t from, int out, std::uint64_t to,
                                         std::uint64_t size, std::vector<char>& buffer,
                                         const std::string& inPath, const std::string& outPath,
                                         engine::Sha256* hash = nullptr);

} // namespace pelorin::install
