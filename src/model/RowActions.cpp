#include "model/RowActions.h"

#include "model/JobTable.h"

#include <algorithm>

namespace pelorin::model {

const std::vector<std::string>& BulkCandidates(BulkAction action) {
    namespace A = RowActionText;
    static const std::vector<std::string> skipAll{std::string(A::Skip), std::string(A::UpToDate)};
    static const std::vector<std::string> repairAll{std::string(A::Repair), std::string(A::Update),
                                                    std::string(A::Install)};
    static const std::vector<std::string> reinstallAll{
        std::string(A::ReInstall), std::string(A::Update), std::string(A::Install)};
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

std::optional<std::size_t> BulkPick(const std::vector<std::string>& items, BulkAction action) {
    for (const auto& candidate : BulkCandidates(action)) {
        auto it = std::find(items.begin(), items.end(), candidate);
        if (it != items.end())
            return static_cast<std::size_t>(it - items.begin());
    }
    return std::nullopt;
}

} // namespace pelorin::model
