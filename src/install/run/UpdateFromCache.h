#pragma once

#include "base/Fwd.h"
#include "base/Result.h"
#include "model/Fwd.h"

#include <string>

namespace pelorin::engine {
class RunWorker;
}

namespace pelorin::install {

// An update that fetches only what changed: the new version of a package is
// put together in its partial file from the cached previous version's
// streams that the new one still holds, and the ranged download of the run
// fetches the rest. The entry sums the manifest vouches for (EntrySums) say
// which streams the new file holds and where; the cached file's streams are
// each checked against them before they are taken, and the whole file is
// checked against the manifest's SHA256 as any download is.

struct UpdatePrepared {
    bool ready = false;
    std::string reason; // when not ready: why the package is fetched whole
};

// Writes into partPath the new file's header and index (fetched in one
// Range request) and every stream the cached package at cachePath gives,
// and beside it the resume record that names those bytes, so that the
// ranged download fetches only the others. Not ready (the partial file and
// record removed) when there are no entry sums, they do not match EntrySums
// or the index, the cached package cannot be read or gives nothing, or the
// disk cannot hold the new file. The log says what is reused.
[[nodiscard]] UpdatePrepared PrepareUpdateFromCache(engine::RunWorker& worker,
                                                    const model::TbxDownload& job,
                                                    const std::string& cachePath,
                                                    const std::string& partPath);

} // namespace pelorin::install
