/*
 * Checks window fitting as plain arithmetic on sizes, with no window opened. One table feeds
 * FittingScale a wanted scale, a frame and the available size; the other feeds PlaceInside a
 * screen area and an outer size. Each row's text is printed when its check fails.
 */
#include "gui/WindowFit.h"

#include <gtest/gtest.h>

using namespace pelorin::gui;

namespace {

// The size at scale 1.0: 1.25 needs 1000x750 and 1.5 needs 1200x900, before any frame.
const QSize Design{800, 600};
const QSize NoFrame{0, 0};

} // namespace

// With 1000x750 available, 1.5 fails and 1.25 fits exactly, since equality counts as fitting. In
// 1024x768 the same 1.25 leaves only 24x18 for the frame, so FrameAllowance pushes it to 1.0. A
// scale already under MinimumScale is returned unchanged, not raised.
TEST(WindowFit, TooLargeAScaleStepsDownToTheLargestQuarterThatFits) {
    struct Case {
        const char* what;
        double scale;
        QSize frame;
        QSize available;
        double expected;
    } cases[] = {
        {"fits as it is", 1.5, NoFrame, {1920, 1040}, 1.5},
        {"fits exactly", 1.0, NoFrame, {800, 600}, 1.0},
        {"1.5 on 1024x768 with a panel", 1.5, FrameAllowance, {1024, 740}, 1.0},
        {"1.25 fits once 1.5 does not", 1.5, NoFrame, {1000, 750}, 1.25},
        {"the frame costs a step", 1.25, FrameAllowance, {1024, 768}, 1.0},
        {"an odd scale goes to the quarter below", 1.1, NoFrame, {800, 600}, 1.0},
        {"below the design size", 1.0, FrameAllowance, {800, 570}, 0.75},
        {"nothing fits: the floor", 2.0, NoFrame, {300, 200}, MinimumScale},
        {"already below the floor stays", 0.4, NoFrame, {100, 100}, 0.4},
        {"a hair of rounding costs nothing", 1.25, NoFrame, {1000, 750}, 1.25},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FittingScale(c.scale, Design, c.frame, c.available), c.expected) << c.what;
}

// Centring adds half the spare space to the area's own origin: under the panel y is 28 + (740 -
// 640) / 2 = 78. Where the window is larger, that axis takes the origin itself, while the other is
// still centred.
TEST(WindowFit, PlacedCentredOrAtTheEdgeWhereItIsLarger) {
    struct Case {
        const char* what;
        QRect available;
        QSize outer;
        QPoint expected;
    } cases[] = {
        {"centred", {0, 0, 1024, 768}, {816, 640}, {104, 64}},
        {"below a top panel", {0, 28, 1024, 740}, {816, 640}, {104, 78}},
        {"on a second screen", {1920, 0, 1280, 1024}, {816, 640}, {2152, 192}},
        {"too tall: title bar at the top", {0, 28, 1024, 500}, {816, 640}, {104, 28}},
        {"too wide: left edge at the left", {50, 0, 700, 768}, {816, 640}, {50, 64}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceInside(c.available, c.outer), c.expected) << c.what;
}
