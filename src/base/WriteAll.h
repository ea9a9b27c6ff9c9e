#pragma once

#include <cstdint>
#include <string_view>

namespace pelorin::base {

// Writes every byte to the open file fd, going on after an interrupted or
// short write; false, with errno set (EIO for a write that took nothing),
// when the file takes no more.
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);
// The same at offset, without moving the descriptor's position (pwrite).
[[nodiscard]] bool WriteAt(int fd, std::string_view bytes, std::int64_t offset);

} // namespace pelorin::base
