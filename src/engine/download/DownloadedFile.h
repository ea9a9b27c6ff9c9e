#pragma once

#include <cstdint>
#include <string>

namespace pelorin::engine {

// A package file that arrived whole in its partial file.
struct DownloadedFile {
    std::int64_t bytes = 0; // the file's size
    std::string sha256;     // when asked for: digest of the whole file
    // Some bytes of the file came from before a ranged request: the partial
    // file of an earlier run or attempt.
    bool resumed = false;
    // The HTTP status of the answer that brought the file's last bytes; 0
    // when it was put together from the pieces of several answers (each a
    // 206). A file too short to be a package is usually an error page, and
    // this says which.
    long status = 0;
};

} // namespace pelorin::engine
