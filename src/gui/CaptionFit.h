#pragma once

#include <QFont>

class QLabel;
class QPushButton;
class QString;

namespace pelorin::gui {

// Captions of fixed width were measured in Tahoma. In a wider font a caption
// gets a smaller size of that font rather than losing its last letters.

// The smallest size a caption shrinks to; below it text stops being legible.
inline constexpr int MinimumCaptionPixels = 7;

// The width the text of a label or button may take without being clipped.
[[nodiscard]] int CaptionRoom(const QLabel& label);
[[nodiscard]] int CaptionRoom(const QPushButton& button);

// `font` when `text` fits `room`, else the largest smaller size of it that
// fits (at least MinimumCaptionPixels).
[[nodiscard]] QFont FontThatFits(const QFont& font, const QString& text, int room);

// Gives the widget `font`, made smaller where its current text would not fit.
// Call again after changing the text.
void SetFittingFont(QLabel* label, const QFont& font);
void SetFittingFont(QPushButton* button, const QFont& font);

} // namespace pelorin::gui
