#pragma once

#include "engine/download/ExpectedSize.h"
#include "engine/download/FreeSpaceWatch.h"

namespace pelorin::engine {

// What a package file may grow to, however it is fetched.
struct TransferLimits {
    // The cap: a source that announces or sends more is refused and its
    // bytes go. Unknown with a digest to check: the first total a source
    // announces becomes the cap.
    ExpectedSize size;
    FreeSpaceRule space;
};

} // namespace pelorin::engine
