#pragma once

#include "engine/download/RangedDownload.h"
#include "model/Fwd.h"

#include <vector>

namespace pelorin::engine {

// Where a job's package can be fetched from: its own address first, then
// the manifest's other sources in their order, each sent over TLS. A
// source's number in a fetch (a span from one source alone, a log line) is
// its place in this list.
[[nodiscard]] std::vector<DownloadSource> SourcesOf(const model::TbxDownload& job);

} // namespace pelorin::engine
