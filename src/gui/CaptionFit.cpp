#include "gui/CaptionFit.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace pelorin::gui {

namespace {

// Air between a button's text and its bevel.
constexpr int ButtonTextPadding = 2;

bool fits(const QFont& font, const QString& text, int room) {
    return QFontMetrics(font).horizontalAdvance(text) <= room;
}

} // namespace

int CaptionRoom(const QLabel& label) {
    const int indent = label.indent() > 0 ? label.indent() : 0;
    return label.contentsRect().width() - 2 * label.margin() - indent;
}

int CaptionRoom(const QPushButton& button) {
    // The style draws the caption centred in the button's contents rectangle
    // and clips it there.
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    if (button.autoDefault() || button.isDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect contents =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    return contents.width() - 2 * ButtonTextPadding;
}

QFont FontThatFits(const QFont& font, const QString& text, int room) {
    QFont fitted = font;
    // Sizes are given in pixels throughout the window; a font sized in points
    // shrinks in half points.
    if (fitted.pixelSize() > 0) {
        while (!fits(fitted, text, room) && fitted.pixelSize() > MinimumCaptionPixels)
            fitted.setPixelSize(fitted.pixelSize() - 1);
    } else {
        const double minimum = MinimumCaptionPixels * 0.75;
        while (!fits(fitted, text, room) && fitted.pointSizeF() - 0.5 >= minimum)
            fitted.setPointSizeF(fitted.pointSizeF() - 0.5);
    }
    return fitted;
}

void SetFittingFont(QLabel* label, const QFont& font) {
    label->setFont(FontThatFits(font, label->text(), CaptionRoom(*label)));
}

void SetFittingFont(QPushButton* button, const QFont& font) {
    button->setFont(FontThatFits(font, button->text(), CaptionRoom(*button)));
}

} // namespace pelorin::gui
