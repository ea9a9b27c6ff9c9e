#pragma once

#include "base/CancelToken.h"
#include "base/Result.h"
#include "engine/download/FreeSpaceWatch.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pelorin::install {

// The bytes of the regular files below a folder: what a copy of it writes.
// Links are not followed.
[[nodiscard]] base::Result<std::uint64_t> MeasureTree(const std::string& root);

// Bytes done of the total, reported after each block.
using TreeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// How a copy watches the disk it fills: the target never comes within
// reserve bytes of full, looked at again after each everyBytes.
struct TreeCopyRule {
    engine::FreeBytesReader freeBytes = engine::SystemFreeBytes;
    std::uint64_t reserve = 64ull << 20;
    std::uint64_t everyBytes = 64ull << 20;
};

// Copies what `from` holds into the existing folder `to`: folders, regular
// files with their modes, links as links. Every file and every folder is
// synced before the copy counts as made. An entry whose name is in `skip` (at
// the top of `from` only) stays behind. Cancelled, a full disk or a failed
// write end it where it is: what was copied stays for the caller to remove.
[[nodiscard]] base::Status CopyTree(const std::string& from, const std::string& to,
                                    const std::string& skip, std::uint64_t total,
                                    const base::CancelToken& cancel, const TreeProgress& progress,
                                    const TreeCopyRule& rule);

// Reads both trees back and compares them: every entry of `from` is in `to`
// with the same kind, mode, bytes or link text. The first difference is the
// failure (ErrorCode::Checksum).
[[nodiscard]] base::Status VerifyTree(const std::string& from, const std::string& to,
                                      const std::string& skip, std::uint64_t total,
                                      const base::CancelToken& cancel,
                                      const TreeProgress& progress);

} // namespace pelorin::install
