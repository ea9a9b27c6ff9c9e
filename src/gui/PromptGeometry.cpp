/*
 * Works out prompt button places and dialog height by plain arithmetic on captions and text
 * height.
 */
#include "gui/PromptGeometry.h"

#include <algorithm>

namespace pelorin::gui {

double PromptButtonWidth(const std::string& caption) {
    return std::max(80.0, 8.0 * static_cast<double>(caption.size()));
}

PromptButtons LayoutPromptButtons(app::PromptMode mode, const std::string& first,
                                  const std::string& second, double barWidth) {
    PromptButtons b;
    b.firstWidth = PromptButtonWidth(first);
    b.secondWidth = PromptButtonWidth(second);
    // Leaves 20 free at the right edge: an 80 wide button on the 439 bar starts at 339.
    b.secondLeft = barWidth - b.secondWidth - 20;
    if (mode == app::PromptMode::Acknowledge) {
        b.secondVisible = false;
        b.firstLeft = (barWidth - b.firstWidth) / 2;
        b.caption = "Acknowledge";
    } else if (mode == app::PromptMode::Confirmation) {
        b.caption = "Confirmation";
        b.firstLeft = 20;
    }
    return b;
}

int PromptInnerHeight(double wrappedTextHeight) {
    int height = PromptGeometry::InitialInnerHeight;
    auto textArea = [&] {
        return height - PromptGeometry::HeaderHeight - PromptGeometry::ButtonBarHeight;
    };
    // Text 50 high: the area starts at 114 - 33 - 57 = 24 and grows to 44, then 64, so the result
    // is 154 + 10 = 164. Very tall text stops at 454 and gives 464.
    while (wrappedTextHeight > textArea()) {
        height += 20;
        if (height >= 451)
            break;
    }
    return height + 10;
}

} // namespace pelorin::gui
