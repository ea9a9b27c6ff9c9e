#pragma once

#include <cstdint>
#include <string>

namespace pelorin::engine {

// How long a package file may be, as far as anyone has told: the totals a
// source may announce for it, and the cap past which no byte is written.
// Unknown (most < 0) lets every total pass.
struct ExpectedSize {
    std::int64_t least = 0;
    std::int64_t most = -1;

    [[nodiscard]] bool known() const { return most >= 0; }
    [[nodiscard]] bool agrees(std::int64_t total) const {
        return !known() || (total >= least && total <= most);
    }
};

// Room the manifest's Size leaves either way. Size counts kilobytes of 1000
// bytes, rounded; the tools that write manifests (demo/BuildDemo.cmake among
// them) may count KiB of 1024 and round up instead. A file agrees with Size
// when it lies between (Size - 1) * 1000 and (Size + 1) * 1024 bytes, each
// widened by this margin.
inline constexpr std::int64_t SizeMarginBytes = 64 * 1024;

// The file a manifest's Size describes; unknown for a Size of 0 or less.
[[nodiscard]] ExpectedSize ExpectedSizeOf(std::int64_t sizeKb);
// Exactly total bytes (the first total a source announced, when the
// manifest gave no Size).
[[nodiscard]] ExpectedSize ExactSize(std::int64_t total);

// "20000 to 87600 bytes", "20480 bytes": the size a file should have, for
// the log and the error text.
[[nodiscard]] std::string ExpectedSizeText(const ExpectedSize& size);

} // namespace pelorin::engine
