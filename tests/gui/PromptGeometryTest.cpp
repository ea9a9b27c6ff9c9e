/*
 * Checks the pure arithmetic behind the prompt dialog, with no window involved. One function turns
 * mode and captions into button places, the other turns a text height into a dialog height.
 */
#include "gui/PromptGeometry.h"
#include "app/MainView.h"

#include <gtest/gtest.h>

using namespace pelorin::app;
using namespace pelorin::gui;

TEST(PromptGeometry, ButtonsAreEightPointsPerCharacterAndAtLeastEighty) {
    PromptButtons ack = LayoutPromptButtons(PromptMode::Acknowledge, "OK", "");
    EXPECT_DOUBLE_EQ(ack.firstWidth, 80);
    EXPECT_DOUBLE_EQ(ack.firstLeft, 179.5);
    EXPECT_FALSE(ack.secondVisible);
    EXPECT_EQ(ack.caption, "Acknowledge");

    PromptButtons update =
        LayoutPromptButtons(PromptMode::Confirmation, std::string("Yes,") + " download it",
                            "No, close the manager instead");
    // Sixteen characters give 16 * 8 = 128 and twenty-nine give 232. The second button ends 20
    // short of a width of 439, so it starts at 439 - 20 - 232 = 187.
    EXPECT_DOUBLE_EQ(update.firstWidth, 128);
    EXPECT_DOUBLE_EQ(update.firstLeft, 20);
    EXPECT_DOUBLE_EQ(update.secondWidth, 232);
    EXPECT_DOUBLE_EQ(update.secondLeft, 187);
    EXPECT_TRUE(update.secondVisible);
    EXPECT_EQ(update.caption, "Confirmation");

    PromptButtons other = LayoutPromptButtons(static_cast<PromptMode>(7), "OK", "NO");
    EXPECT_EQ(other.caption, "");
}

TEST(PromptGeometry, HeightGrowsInStepsOfTwentyUpToTheCapThenTenMore) {
    struct Case {
        double textHeight;
        int expected;
    } cases[] = {
        {17, 124},             // one short line fits the initial text area of 24
        {24, 124},  {25, 144}, // one step
        {45, 164},             // two steps
        {800, 464},            // capped: 454 is the first value of 451 or more
    };
    // A height of 45 passes 24 and 44, so two steps lead from 114 to 154, and ten more make 164.
    for (const Case& c : cases)
        EXPECT_EQ(PromptInnerHeight(c.textHeight), c.expected) << c.textHeight;
}
