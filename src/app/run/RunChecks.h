#pragma once

#include "app/run/DiskSpace.h"
#include "base/Fwd.h"
#include "model/Fwd.h"

#include <string>

namespace pelorin::app {

class MainView;

// What Start Installation checks before a run starts, each check telling the
// user what is wrong through a prompt: a data folder the run can write to,
// and free space for what the run downloads, stages and unpacks.
class RunChecks final {
  public:
    RunChecks(MainView& view, base::Log& log, FreeSpaceProbe freeSpace);

    // Creates the data folder, its cache folder (and in packaging mode the
    // offline folder) and sets folders.Cache; false when a file cannot be
    // written there.
    [[nodiscard]] bool prepareDataFolder(model::Folders& folders, bool packaging);

    // False when a file system that takes part of the run has less room
    // than the run needs there. The sound data goes below the previous
    // generation's data folder when usePL3 is set.
    [[nodiscard]] bool enoughSpace(const SpaceNeeded& need, const model::Folders& folders,
                                   bool usePL3);

  private:
    MainView& view_;
    base::Log& log_;
    FreeSpaceProbe freeSpace_;
};

} // namespace pelorin::app
