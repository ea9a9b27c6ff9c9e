/*
 * Pins the words shown for row actions and the item a bulk selector picks from a row's list.
 * BulkPick gets the items in listed order with a BulkAction and gives an index, or nothing when
 * the row has no item for that selector.
 */
#include "model/RowActions.h"

#include "ParamName.h"

#include <gtest/gtest.h>

using namespace pelorin::model;

namespace {

using A = RowAction;
using Items = std::vector<RowAction>;
// Stands for an empty result in the tables; no index can be negative.
constexpr int None = -1;

struct TextCase {
    RowAction action;
    const char* text;
};

class RowActionTextTest : public testing::TestWithParam<TextCase> {};

// The selectors, the command line's row list and the user's habits all know
// these words; they never change with the code.
TEST_P(RowActionTextTest, ShowsTheWordTheUserKnows) {
    EXPECT_EQ(RowActionText(GetParam().action), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Actions, RowActionTextTest,
                         testing::Values(TextCase{A::UpToDate, "UP-TO-DATE"},
                                         TextCase{A::Repair, "REPAIR"},
                                         TextCase{A::ReInstall, "RE-INSTALL"},
                                         TextCase{A::Update, "UPDATE"}, TextCase{A::Skip, "SKIP"},
                                         TextCase{A::Install, "INSTALL"}),
                         RowNames([](const TextCase& c) { return std::string(c.text); }));

struct BulkCase {
    Items items;
    // This and the next two are the expected positions in items, or None.
    int skipAll;
    int repairAll;
    int reinstallAll;
};

class BulkPickTest : public testing::TestWithParam<BulkCase> {};

TEST_P(BulkPickTest, PicksTheFirstListedItemTheSelectorHolds) {
    const BulkCase& c = GetParam();
    // Folds the optional index into an int, so one comparison covers both a pick and no pick.
    auto pick = [&](BulkAction a) {
        auto index = BulkPick(c.items, a);
        return index ? static_cast<int>(*index) : None;
    };
    EXPECT_EQ(pick(BulkAction::SkipAll), c.skipAll);
    EXPECT_EQ(pick(BulkAction::RepairAll), c.repairAll);
    EXPECT_EQ(pick(BulkAction::ReinstallAll), c.reinstallAll);
}

// UP-TO-DATE counts as a skip, and UPDATE or INSTALL serves both REPAIR and RE-INSTALL: {Update,
// Skip} gives 1 for SkipAll and 0 for the other two.
INSTANTIATE_TEST_SUITE_P(
    Selectors, BulkPickTest,
    testing::Values(BulkCase{{A::UpToDate, A::Repair, A::ReInstall}, 0, 1, 2},
                    BulkCase{{A::Update, A::Skip}, 1, 0, 0},
                    BulkCase{{A::Install, A::Skip}, 1, 0, 0},
                    // Offline: no RE-INSTALL, so that row is left alone.
                    BulkCase{{A::UpToDate, A::Repair}, 0, 1, None},
                    // Packaging: a single item.
                    BulkCase{{A::UpToDate}, 0, None, None}, BulkCase{{A::Install}, None, 0, 0},
                    BulkCase{{A::Update}, None, 0, 0}, BulkCase{{}, None, None, None}),
    RowNames([](const BulkCase& c) {
        // Several rows start with the same action and the last has no item, so front() must not be
        // called before the check for empty.
        return c.items.empty() ? std::string() : std::string(RowActionText(c.items.front()));
    }));

} // namespace
