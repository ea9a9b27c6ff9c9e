#pragma once

#include "base/Fwd.h"
#include "model/Fwd.h"

namespace pelorin::app {

// The main window's troubleshooting switches. They get their values when the
// window is created and keep them; Start Installation writes them into the
// product settings file, which the product reads.
struct TroubleshootingSwitches {
    bool UseDPIX = false;
    int DPIXOverride = 96;
    bool GFX_DXS = false;
    bool SOT = false;
    bool APSMode = true;
    bool GFX_DX9 = false;
    bool GFX_D2D = true;
    int PriorityMode = 1;
};

// Writes the sound folder (below the previous generation's data folder when
// usePL3 is set) and the troubleshooting switches into the product settings
// file, keeping everything else in it. A file that cannot be read or written
// is logged; the run goes on.
void WriteProductSettings(const model::Folders& folders, const TroubleshootingSwitches& switches,
                          bool usePL3, base::Log& log);

} // namespace pelorin::app
