#include "gui/CaptionFit.h"

#include "ParamName.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace pelorin::gui;

namespace {

// Wider than the toolkit's default family by a pixel per letter, so the cases
// below need shrinking whichever fonts the machine has.
QFont wideFont(int pixels) {
    QFont font;
    font.setPixelSize(pixels);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

int advance(const QFont& font, const QString& text) {
    return QFontMetrics(font).horizontalAdvance(text);
}

struct FitCase {
    std::string name;
    QString text;
    int room;
};

class FontThatFitsTest : public ::testing::TestWithParam<FitCase> {};

} // namespace

// The result is the largest size that fits: one pixel more would not.
TEST_P(FontThatFitsTest, ShrinksToTheLargestSizeThatFits) {
    const FitCase& c = GetParam();
    const QFont design = wideFont(20);
    const QFont fitted = FontThatFits(design, c.text, c.room);
    EXPECT_EQ(fitted.family(), design.family());
    EXPECT_LE(fitted.pixelSize(), design.pixelSize());
    if (fitted.pixelSize() == MinimumCaptionPixels)
        return; // the floor; covered below
    EXPECT_LE(advance(fitted, c.text), c.room);
    if (fitted.pixelSize() < design.pixelSize()) {
        QFont larger = fitted;
        larger.setPixelSize(fitted.pixelSize() + 1);
        EXPECT_GT(advance(larger, c.text), c.room);
    }
}

INSTANTIATE_TEST_SUITE_P(Captions, FontThatFitsTest,
                         ::testing::Values(FitCase{"title in its box", "PELORIN 4 MANAGER", 225},
                                           FitCase{"key caption", "Customer Key", 79},
                                           FitCase{"short text keeps its size", "OK", 225},
                                           FitCase{"no room at all", "Connect", 0}),
                         RowNames([](const FitCase& c) { return c.name; }));

TEST(FontThatFits, ATextThatFitsKeepsTheDesignSize) {
    const QFont design = wideFont(14);
    const QString text = "Skip All";
    EXPECT_EQ(FontThatFits(design, text, advance(design, text)).pixelSize(), 14);
    EXPECT_LT(FontThatFits(design, text, advance(design, text) - 1).pixelSize(), 14);
}

TEST(FontThatFits, StopsAtTheSmallestLegibleSize) {
    const QFont fitted = FontThatFits(wideFont(20), "Email Tech Support", 10);
    EXPECT_EQ(fitted.pixelSize(), MinimumCaptionPixels);
}

TEST(FontThatFits, AFontSizedInPointsShrinksInPoints) {
    QFont design;
    design.setPointSizeF(16);
    design.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    const QFont fitted = FontThatFits(design, "Customer Key", 79);
    EXPECT_LT(fitted.pointSizeF(), 16);
    EXPECT_LE(advance(fitted, "Customer Key"), 79);
}

// A caption set after the font was fitted starts again from the design size,
// so a short text does not inherit the shrink of a long one.
TEST(SetFittingFont, FitsTheCurrentTextOfLabelsAndButtons) {
    QLabel label("Customer Key");
    label.setGeometry(10, 72, 79, 17);
    SetFittingFont(&label, wideFont(12));
    EXPECT_LT(label.font().pixelSize(), 12);
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), 79);
    label.setText("Key");
    SetFittingFont(&label, wideFont(12));
    EXPECT_EQ(label.font().pixelSize(), 12);

    QPushButton button("Email Tech Support");
    button.setGeometry(672, 42, 120, 22);
    SetFittingFont(&button, wideFont(12));
    EXPECT_LE(button.fontMetrics().horizontalAdvance(button.text()), CaptionRoom(button));
    EXPECT_LT(CaptionRoom(button), 120) << "the bevel takes room from the caption";
}
