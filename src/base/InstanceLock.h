#pragma once

#include "base/Result.h"
#include "base/UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>

namespace pelorin::base {

// Who holds an instance lock, as the holder wrote it into the lock file.
struct LockHolder {
    long pid = 0;
    std::string program; // printable, short
};

// One process at a time in a folder: an exclusive flock on a lock file that
// is never removed (removing it would let a third process lock a new file
// while the second still holds the old one). The system releases it when the
// process ends, however it ends; the descriptor is not inherited by the
// programs the process starts. The holder writes its process id and program
// name into the file so that a refused process can name it.
class InstanceLock final {
  public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on the file at path (created when missing; a link there
    // is refused). ErrorCode::Refused when another process holds it, with
    // holder() telling who when it said so; another code when the file
    // cannot be opened or locked.
    [[nodiscard]] Status acquire(const std::string& path, std::string_view program);
    [[nodiscard]] bool held() const { return held_; }
    // After a refused acquire: the holder, when its lock file names one.
    [[nodiscard]] const std::optional<LockHolder>& holder() const { return holder_; }

  private:
    UniqueFd fd_;
    bool held_ = false;
    std::optional<LockHolder> holder_;
};

// The holder named in a lock file's text ("1234 pelorin-cli\n"); nothing when
// the text does not begin with a process id.
[[nodiscard]] std::optional<LockHolder> ParseLockHolder(std::string_view text);

} // namespace pelorin::base
