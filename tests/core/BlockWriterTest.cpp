// The writer a ranged download hands its blocks to: they land at the offsets
// they name, the digest's callback sees every byte, and a failed write is
// never lost.
#include "engine/download/BlockWriter.h"

#include "Noise.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace pelorin::base;
using namespace pelorin::engine;

namespace {

// Blocks of every size around a chunk's, in order and out of it, some
// rewriting bytes already written: the file ends as the last write of each
// byte says, and the callback saw as many bytes as were written.
TEST(BlockWriterTest, BlocksLandWhereTheyNameWhateverTheirOrder) {
    TempDir dir;
    const std::string path = dir.file("part");
    const std::string bytes = Noise(5'000'000, 3);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::int64_t seen = 0;
    {
        BlockWriter writer(fd, path, [&seen](std::string_view b, std::int64_t) {
            seen += static_cast<std::int64_t>(b.size());
        });
        std::int64_t sent = 0;
        auto put = [&](std::size_t from, std::size_t n) {
            ASSERT_TRUE(writer.write(std::string_view(bytes).substr(from, n),
                                     static_cast<std::int64_t>(from))
                            .ok());
            sent += static_cast<std::int64_t>(n);
        };
        // The second half first, in blocks of 16 KiB, then the first in
        // odd sizes, one of them larger than a chunk; then a block again.
        for (std::size_t at = 2'500'000; at < bytes.size(); at += 16384)
            put(at, std::min<std::size_t>(16384, bytes.size() - at));
        for (std::size_t at = 0, n = 1; at < 2'500'000; at += n, n = n * 3 + 7)
            put(at, std::min<std::size_t>(n, 2'500'000 - at));
        put(1'000'000, 70'000);
        ASSERT_TRUE(writer.flush().ok());
        EXPECT_EQ(seen, sent);
    }
    ::close(fd);
    EXPECT_TRUE(readFile(path) == bytes);
}

// A file that takes no writes: the failure comes back from flush() and every
// write after it, naming the file.
TEST(BlockWriterTest, AFailedWriteIsReportedByEveryCallAfterIt) {
    TempDir dir;
    const std::string path = dir.file("part");
    { std::ofstream(path) << ""; }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        BlockWriter writer(fd, path, {});
        (void)writer.write("some bytes", 0);
        const Status flushed = writer.flush();
        EXPECT_EQ(flushed.code(), ErrorCode::Disk);
        EXPECT_NE(flushed.message().find(path), std::string::npos) << flushed.message();
        EXPECT_EQ(writer.write("more", 10).code(), ErrorCode::Disk);
        EXPECT_EQ(writer.flush().code(), ErrorCode::Disk);
    }
    ::close(fd);
}

} // namespace
