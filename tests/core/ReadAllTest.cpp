#include "base/ReadAll.h"
#include "base/UniqueFd.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace pelorin::base;

namespace {

struct CapCase {
    const char* name;
    std::size_t size;
    std::size_t cap;
    bool tooLarge;
};

class ReadAllCap : public testing::TestWithParam<CapCase> {};

// A pipe gives no size up front: the cap is found while reading, also when
// the bytes come in pieces smaller and larger than one read.
TEST_P(ReadAllCap, TakesUpToTheCapFromAPipeAndRefusesMore) {
    const CapCase& c = GetParam();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd in(ends[0]);
    UniqueFd out(ends[1]);
    const std::string bytes(c.size, 'x');
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        out.reset();
    });
    const ReadAllResult read = ReadAll(in.get(), c.cap);
    // Every case writes at most one byte past the cap, all of which the
    // reader takes before it stops: the writer never waits on a full pipe.
    writer.join();
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.tooLarge, c.tooLarge);
    if (!c.tooLarge) {
        EXPECT_EQ(read.bytes, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadAllCap,
    testing::Values(CapCase{"Empty", 0, 10, false}, CapCase{"ExactlyTheCap", 10, 10, false},
                    CapCase{"OneByteOver", 11, 10, true}, CapCase{"ZeroCapEmpty", 0, 0, false},
                    CapCase{"ZeroCapOneByte", 1, 0, true},
                    CapCase{"ManyReadsExactlyTheCap", 300000, 300000, false},
                    CapCase{"ManyReadsOneByteOver", 300001, 300000, true}),
    [](const testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

TEST(ReadAll, FromAPositionLeavesTheDescriptorsOwnPositionAlone) {
    TempDir dir;
    writeFile(dir.file("f"), "0123456789");
    UniqueFd fd(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::lseek(fd.get(), 7, SEEK_SET), 7);
    EXPECT_EQ(ReadAllFrom(fd.get(), 2, 100).bytes, "23456789");
    EXPECT_TRUE(ReadAllFrom(fd.get(), 0, 9).tooLarge);
    EXPECT_EQ(ReadAll(fd.get(), 100).bytes, "789");
}

TEST(ReadAll, AFailedReadGivesTheSystemsReason) {
    TempDir dir;
    UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const ReadAllResult read = ReadAll(folder.get(), 100);
    EXPECT_EQ(read.error, EISDIR);
    EXPECT_FALSE(read.ok());
}

} // namespace
