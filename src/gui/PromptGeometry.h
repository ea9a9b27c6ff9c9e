#pragma once

#include "app/MainView.h"

#include <string>

namespace pelorin::gui {

// Layout rules of the prompt dialog, kept apart from the widgets so they can
// be checked without a screen.
struct PromptGeometry {
    static constexpr double InnerWidth = 439;
    static constexpr int InitialInnerHeight = 114;
    static constexpr int HeaderHeight = 33;
    static constexpr int ButtonBarHeight = 57;
    static constexpr int ButtonTop = 19; // below the bar's top edge
    static constexpr int ButtonHeight = 22;
};

struct PromptButtons {
    double firstLeft = 0;
    double firstWidth = 80;
    double secondLeft = 0;
    double secondWidth = 80;
    bool secondVisible = true;
    std::string caption; // window caption; empty: unchanged
};

// 8 points per character, at least 80.
[[nodiscard]] double PromptButtonWidth(const std::string& caption);

[[nodiscard]] PromptButtons LayoutPromptButtons(app::PromptMode mode, const std::string& first,
                                                const std::string& second,
                                                double barWidth = PromptGeometry::InnerWidth);

// The dialog grows in steps of 20 while the wrapped text is taller than the
// text area, stopping once it reaches 451 or more, then 10 more.
[[nodiscard]] int PromptInnerHeight(double wrappedTextHeight);

} // namespace pelorin::gui
