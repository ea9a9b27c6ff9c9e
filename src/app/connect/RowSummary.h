#pragma once

#include "model/Fwd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::app {

// A size in kB as the status line has always said it: "MB" of 1024 kB, two
// decimals ("12.50MB").
[[nodiscard]] std::string Megabytes(std::int64_t kb);

// The jobs of a product row, in the order of the job table.
[[nodiscard]] std::vector<const model::TbxDownload*> PackagesOf(const model::JobTable& jobs,
                                                                int productIndex);

// The status line after Connect: new files and their size, up to date, or
// products that could not be checked. pending: jobs whose version differs
// from the record; missing: products whose manifest did not arrive; offline:
// the packages come from the offline package, nothing is downloaded.
[[nodiscard]] std::string ConnectVerdict(int pending, std::int64_t installSizeKb,
                                         std::size_t missing, bool offline);

// The same line once the user has changed the rows' actions: the size of what
// Start Installation would fetch now, or that nothing is chosen.
[[nodiscard]] std::string SelectionVerdict(const model::JobTable& jobs, std::size_t missing,
                                           bool offline);

// The tooltip of a product row: one plain-text line per package of the row,
// with its version and size; a long list ends in a count of the rest.
[[nodiscard]] std::string RowToolTip(const model::JobTable& jobs, int productIndex);

} // namespace pelorin::app
