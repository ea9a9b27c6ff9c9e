/*
 * Splits a dialog's answer keys in two steps: the press is only accepted, and the release yields
 * the answer.
 */
#include "gui/DialogKeys.h"

#include <QKeyEvent>

namespace pelorin::gui {

bool IsAnswerKeyPress(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return true;
    default:
        return false;
    }
}

std::optional<bool> AnswerKeyReleased(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_Escape:
        return false;
    default:
        // Empty is not a no: callers must test for a value first.
        return std::nullopt;
    }
}

} // namespace pelorin::gui
