#pragma once

#include "base/Result.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pelorin::engine {

// Writes blocks at the offsets they name into an open file on a thread of
// its own, so that the thread that receives them goes on receiving while
// the disk (and whatever follows each write, such as a digest) keeps up.
// Blocks that follow one another are gathered into chunks; at most a few
// chunks wait at once, so memory stays flat: a writer that falls behind
// holds the receiving thread back instead.
//
// A failed write is reported by the next write() or by flush(), and every
// later block is dropped: the file can only be wrong from there on.
class BlockWriter final {
  public:
    // written runs on the writer's thread after each chunk is on the file,
    // with its bytes and offset; the caller reads what it keeps only after
    // flush().
    using Written = std::function<void(std::string_view bytes, std::int64_t at)>;

    BlockWriter(int fd, std::string path, Written written);
    // Writes what is still waiting, then ends the thread.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Takes a copy of bytes, to be written at offset at.
    [[nodiscard]] base::Status write(std::string_view bytes, std::int64_t at);
    // Returns once every block taken so far is written (or the first write
    // failed): the file then holds them, and written() has seen them.
    [[nodiscard]] base::Status flush();

  private:
    struct Chunk {
        std::int64_t at = 0;
        std::string bytes;
    };
    void push(); // the chunk being gathered goes to the queue; holds mutex_
    void body();
    [[nodiscard]] base::Status failure() const; // holds mutex_

    const int fd_;
    const std::string path_;
    const Written written_;

    Chunk gathering_; // the receiving thread's only: blocks that follow one another

    std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::deque<Chunk> queued_;
    bool busy_ = false; // the thread is writing a chunk taken from the queue
    bool stopping_ = false;
    int error_ = 0; // errno of the first failed write
    std::thread thread_;
};

} // namespace pelorin::engine
