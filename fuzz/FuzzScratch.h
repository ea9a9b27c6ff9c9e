#pragma once

#include <ctime>
#include <string>

// The folder a fuzz target unpacks into, and the proof that nothing landed
// outside it. The scratch folder sits at the bottom of a chain of folders
// made for this process, each holding only the next (in /dev/shm when there is one: unpacking syncs
// the file system, which costs nothing on tmpfs), so anything written beside it, or through a link
// out of it, shows.
class FuzzScratch final {
  public:
    FuzzScratch();
    ~FuzzScratch();
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

    [[nodiscard]] const std::string& path() const { return scratch_; }

    // Empties the scratch folder and notes the time, for the next input.
    void reset();
    // Aborts (a crash libFuzzer records) when anything was written into the
    // folders above the scratch folder, or a link in the scratch folder leads out of it to
    // something written since reset().
    void checkContained() const;

  private:
    std::string parent_;
    std::string scratch_;
    std::timespec started_{};
};

// Writes bytes to path, aborting when that fails: a target that cannot set
// up its input would only fuzz nothing.
void WriteFuzzInput(const std::string& path, const unsigned char* data, std::size_t size);
