#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace pelorin::model {

// What a product row's selector offers: what the row's jobs do in the next run.
enum class RowAction { UpToDate, Repair, ReInstall, Update, Skip, Install };

// The text the selector shows for action, exactly as the user knows it
// ("UP-TO-DATE", "RE-INSTALL", ...).
[[nodiscard]] std::string_view RowActionText(RowAction action);

// The three bulk buttons over the product rows.
enum class BulkAction { SkipAll, RepairAll, ReinstallAll };

// The items a bulk button tries on each row, in order of preference.
[[nodiscard]] const std::vector<RowAction>& BulkCandidates(BulkAction action);

// Index (into items) of the first candidate of the button that the selector
// holds, or nothing when it holds none of them and the row is left alone.
[[nodiscard]] std::optional<std::size_t> BulkPick(const std::vector<RowAction>& items,
                                                  BulkAction action);

} // namespace pelorin::model
