#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::model {

// The three bulk buttons over the product rows.
enum class BulkAction { SkipAll, RepairAll, ReinstallAll };

// The items a bulk button tries on each row, in order of preference.
[[nodiscard]] const std::vector<std::string>& BulkCandidates(BulkAction action);

// Index (into items) of the first candidate of the button that the selector
// holds, or nothing when it holds none of them and the row is left alone.
[[nodiscard]] std::optional<std::size_t> BulkPick(const std::vector<std::string>& items,
                                                  BulkAction action);

} // namespace pelorin::model
