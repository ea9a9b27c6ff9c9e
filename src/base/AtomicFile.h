#pragma once

#include "base/Result.h"
#include "base/UniqueFd.h"

#include <string>
#include <string_view>

namespace pelorin::base {

// A file that shows up under its name only when it is complete. The bytes go
// to a temporary file beside the destination (same folder, so the final
// rename cannot cross file systems; named as RemoveStaleTemporaries expects);
// commit() flushes it to disk, renames it over the destination and syncs the
// folder. Dropped without commit, or after a failed write, it removes the
// temporary file and leaves whatever was at the destination untouched. For
// settings files, downloads that arrive block by block and may fail half
// way, and archives written through a descriptor.
// How the new file's mode is chosen.
enum class FileMode {
    KeepExisting, // that of the file it replaces, or the given one for a new file
    Exactly,      // always the given one: files that hold a secret
};

// Files that hold the customer key: the user's eyes only.
inline constexpr unsigned kSecretFileMode = 0600;

class AtomicFile final {
  public:
    // The new file gets the mode of the file it replaces, or newFileMode
    // (always newFileMode with FileMode::Exactly).
    explicit AtomicFile(std::string destination, unsigned newFileMode = 0644,
                        FileMode rule = FileMode::KeepExisting);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file.
    [[nodiscard]] Status open();
    [[nodiscard]] Status append(std::string_view bytes);
    // The temporary file's descriptor, for a writer of its own (-1 when not open).
    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] Status commit();

  private:
    [[nodiscard]] Status fail(const std::string& what);
    void discard();

    std::string destination_;
    unsigned newFileMode_;
    FileMode rule_;
    std::string temporary_;
    UniqueFd fd_;
};

} // namespace pelorin::base
