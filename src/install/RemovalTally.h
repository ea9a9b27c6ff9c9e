#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace pelorin::install {

// What a removal could not take away: the paths that stayed against its
// will, and the user's own files it left on purpose, by folder. Bounded: a
// tree of a million unremovable files keeps the first few paths and a count.
class RemovalTally final {
  public:
    // The paths named in full; the rest are counted.
    static constexpr std::size_t NamedFailures = 5;
    static constexpr std::size_t NamedKeptFolders = 5;

    void failed(const std::string& path);
    void kept(const std::string& folder);

    [[nodiscard]] const std::vector<std::string>& failures() const { return failures_; }
    [[nodiscard]] std::size_t failureCount() const { return failureCount_; }
    // Folder -> files kept there; at most NamedKeptFolders folders, the files
    // of others counted in keptElsewhere().
    [[nodiscard]] const std::map<std::string, std::size_t>& keptFolders() const { return kept_; }
    [[nodiscard]] std::size_t keptElsewhere() const { return keptElsewhere_; }

  private:
    std::vector<std::string> failures_;
    std::size_t failureCount_ = 0;
    std::map<std::string, std::size_t> kept_;
    std::size_t keptElsewhere_ = 0;
};

// Removes path with everything in it. Links are removed themselves, never
// followed. Each entry that stays although it was meant to go is named in
// tally; a path that is not there is no failure.
void RemoveTree(const std::string& path, RemovalTally& tally);

} // namespace pelorin::install
