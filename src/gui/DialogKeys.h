#pragma once

#include <optional>

class QKeyEvent;

namespace pelorin::gui {

// The manager's dialogs answer Return (or Enter) and Escape when the key is
// released; QDialog alone would act on the press.

// True when the press is one of those keys (the dialog then ignores it).
[[nodiscard]] bool IsAnswerKeyPress(QKeyEvent* event);
// On release: true for Return or Enter, false for Escape, empty for any other key.
[[nodiscard]] std::optional<bool> AnswerKeyReleased(QKeyEvent* event);

} // namespace pelorin::gui
