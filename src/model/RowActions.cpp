/*
 * Maps row actions to selector texts and picks, for a bulk button, the entry of a row's selector
 * to choose.
 */
#include "model/RowActions.h"

#include <algorithm>

namespace pelorin::model {

std::string_view RowActionText(RowAction action) {
    switch (action) {
    case RowAction::UpToDate:
        return "UP-TO-DATE";
    case RowAction::Repair:
        return "REPAIR";
    case RowAction::ReInstall:
        return "RE-INSTALL";
    case RowAction::Update:
        return "UPDATE";
    case RowAction::Skip:
        return "SKIP";
    case RowAction::Install:
        break;
    }
    return "INSTALL";
}

const std::vector<RowAction>& BulkCandidates(BulkAction action) {
    using A = RowAction;
    // Static lists, so the reference handed out stays valid after the call.
    static const std::vector<RowAction> skipAll{A::Skip, A::UpToDate};
    static const std::vector<RowAction> repairAll{A::Repair, A::Update, A::Install};
    static const std::vector<RowAction> reinstallAll{A::ReInstall, A::Update, A::Install};
    switch (action) {
    case BulkAction::SkipAll:
        return skipAll;
    case BulkAction::RepairAll:
        return repairAll;
    case BulkAction::ReinstallAll:
        break;
    }
    return reinstallAll;
}

std::optional<std::size_t> BulkPick(const std::vector<RowAction>& items, BulkAction action) {
    // The outer loop runs over the candidates, so preference beats position: for RepairAll and the
    // items Install, Update, the candidate Repair is not found, Update is found at index 1, and 1
    // is returned although Install stands first.
    for (const RowAction candidate : BulkCandidates(action)) {
        auto it = std::find(items.begin(), items.end(), candidate);
        if (it != items.end())
            return static_cast<std::size_t>(it - items.begin());
    }
    return std::nullopt;
}

} // namespace pelorin::model
