#include "model/RowActions.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::model;

namespace {

using Items = std::vector<std::string>;
constexpr int None = -1;

struct BulkCase {
    Items items;
    int skipAll;
    int repairAll;
    int reinstallAll;
};

class BulkPickTest : public testing::TestWithParam<BulkCase> {};

TEST_P(BulkPickTest, PicksTheFirstListedItemTheSelectorHolds) {
    const BulkCase& c = GetParam();
    auto pick = [&](BulkAction a) {
        auto index = BulkPick(c.items, a);
        return index ? static_cast<int>(*index) : None;
    };
    EXPECT_EQ(pick(BulkAction::SkipAll), c.skipAll);
    EXPECT_EQ(pick(BulkAction::RepairAll), c.repairAll);
    EXPECT_EQ(pick(BulkAction::ReinstallAll), c.reinstallAll);
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, BulkPickTest,
    testing::Values(BulkCase{{"UP-TO-DATE", "REPAIR", "RE-INSTALL"}, 0, 1, 2},
                    BulkCase{{"UPDATE", "SKIP"}, 1, 0, 0}, BulkCase{{"INSTALL", "SKIP"}, 1, 0, 0},
                    // Offline: no RE-INSTALL, so that row is left alone.
                    BulkCase{{"UP-TO-DATE", "REPAIR"}, 0, 1, None},
                    // Packaging: a single item.
                    BulkCase{{"UP-TO-DATE"}, 0, None, None}, BulkCase{{"INSTALL"}, None, 0, 0},
                    BulkCase{{"UPDATE"}, None, 0, 0}, BulkCase{{}, None, None, None}),
    RowNames([](const BulkCase& c) { return c.items.empty() ? std::string() : c.items.front(); }));

} // namespace
