#pragma once

#include "base/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::install {

// The one place that knows zlib streams (RFC 1950), as package entries hold
// them.

// One buffer size for file reads, deflate output and inflate output: large
// enough for throughput, small enough that peak memory stays flat.
inline constexpr std::size_t PackageChunkBytes = 256 * 1024;

// Receives inflated bytes piece by piece; returning false stops the inflation.
using PackageSink = std::function<bool(std::string_view)>;

// Inflates one zlib stream fed in arbitrary pieces. A stream that is not zlib,
// or bytes after its end, fail with Format; a sink that asks to stop, with
// Cancelled.
class Inflater final {
  public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    [[nodiscard]] bool finished() const { return finished_; }
    // Ready for the next stream; the buffers stay.
    void reset();

    [[nodiscard]] base::Status feed(std::string_view in, const PackageSink& sink,
                                    std::uint64_t& produced);

  private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::vector<char> out_ = std::vector<char>(PackageChunkBytes);
    bool ok_ = false;
    bool finished_ = false;
};

// Inflates one complete zlib stream held in memory. Bytes left over after the
// end of the stream are an error (Format), like a stream that stops short.
[[nodiscard]] base::Status InflateZlib(std::string_view compressed, std::string& out);

// Deflates data in memory at the best compression, into one zlib stream.
[[nodiscard]] std::string DeflateZlib(std::string_view data);

// Deflates one stream fed in pieces, for a writer that never holds a whole
// entry: feed() and finish() hand the compressed bytes to the sink.
class Deflater final {
  public:
    // level: zlib's 0..9, or -1 for its default.
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    [[nodiscard]] base::Status feed(std::string_view in, const PackageSink& sink);
    [[nodiscard]] base::Status finish(const PackageSink& sink);

  private:
    base::Status run(std::string_view in, bool last, const PackageSink& sink);

    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::vector<char> out_ = std::vector<char>(PackageChunkBytes);
    bool ok_ = false;
};

} // namespace pelorin::install
