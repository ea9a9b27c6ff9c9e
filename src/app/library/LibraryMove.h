#pragma once

#include "app/library/LibraryFolder.h"
#include "base/CancelToken.h"
#include "base/Fwd.h"
#include "base/Result.h"
#include "install/library/TreeCopy.h"
#include "model/Fwd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pelorin::app {

// A library on its way from one folder to another.
struct LibraryMovePlan {
    std::string from;
    std::string to;
    std::uint64_t bytes = 0; // of the files to copy
};

enum class LibraryMovePhase { Measuring, Copying, Verifying, Removing };

using LibraryMoveProgress =
    std::function<void(LibraryMovePhase phase, std::uint64_t done, std::uint64_t total)>;

// Moves the library (the data folder) so that at every moment one whole copy
// is in use and installer.ini names it:
//   begin       the target is checked (empty, writable, room for the whole
//               library); installer.ini records the copy being made; the
//               target gets its marker.
//   copy        every file is copied and synced, then read back and compared.
//   switchOver  one write of installer.ini names the copy as the library and
//               the old folder as left to remove; the product's sound folder
//               and the folders in memory follow.
//   removeOld   the old folder goes.
//   forgetOld   installer.ini forgets it.
// A cancel or a failure before switchOver ends in abandon, which removes
// the copy. A crash at any point is put right by FinishLibraryMove at the
// next start. The ledger names the files below the library by the root
// "data" (and "cache"), so it follows without being rewritten.
//
// begin, switchOver, forgetOld and abandon write installer.ini and the
// folders: the owner's thread only. copy and removeOld touch only files and
// may run on another thread.
class LibraryMove final {
  public:
    LibraryMove(base::IniFile& installerIni, model::Folders& folders,
                install::TreeCopyRule rule = {});

    // The target as begin checks it before anything is written: where the
    // library would go and the room there, or why it may not go there.
    [[nodiscard]] base::Result<LibraryFolderCheck> checkTarget(const std::string& to) const;
    // measured: the library's bytes when they are known already (a thread
    // measured them); else they are measured here.
    [[nodiscard]] base::Result<LibraryMovePlan>
    begin(const std::string& to, std::optional<std::uint64_t> measured = std::nullopt);
    // The bytes of the library's files (files only, any thread).
    [[nodiscard]] static base::Result<std::uint64_t> measure(const std::string& library);
    [[nodiscard]] static base::Status copy(const LibraryMovePlan& plan,
                                           const base::CancelToken& cancel,
                                           const LibraryMoveProgress& progress,
                                           const install::TreeCopyRule& rule);
    [[nodiscard]] base::Status switchOver(const LibraryMovePlan& plan);
    // What could not be removed, in words; empty when all went.
    [[nodiscard]] static std::string removeOld(const LibraryMovePlan& plan);
    [[nodiscard]] base::Status forgetOld();
    // abandon: removeCopy (files only, any thread), then forgetCopy.
    void abandon(const LibraryMovePlan& plan);
    static void removeCopy(const LibraryMovePlan& plan);
    void forgetCopy();

    // The whole move on this thread (the command line).
    [[nodiscard]] base::Status run(const std::string& to, const base::CancelToken& cancel,
                                   const LibraryMoveProgress& progress);

    [[nodiscard]] const install::TreeCopyRule& rule() const { return rule_; }
    // The library in use (the data folder).
    [[nodiscard]] const std::string& libraryFolder() const;

  private:
    base::IniFile& installerIni_;
    model::Folders& folders_;
    install::TreeCopyRule rule_;
};

// Start-up, before the data folder is used: the library installer.ini names
// becomes the data folder, and a move an earlier run left midway is
// finished (the records had switched) or undone (they had not). Returns the
// log lines of what was done.
[[nodiscard]] std::vector<std::string> FinishLibraryMove(base::IniFile& installerIni,
                                                         model::Folders& folders);

} // namespace pelorin::app
