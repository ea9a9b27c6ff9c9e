#pragma once

#include <QApplication>

namespace pelorin::gui {

// While the program waits (a Connect, the licence fetch) the window shows the
// busy pointer; a dialog that asks the user something on top of it must show
// the normal one, or the question looks as if it could not be answered.
class DialogPointer final {
  public:
    DialogPointer() : pushed_(QApplication::overrideCursor() != nullptr) {
        if (pushed_)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~DialogPointer() {
        if (pushed_)
            QApplication::restoreOverrideCursor();
    }
    DialogPointer(const DialogPointer&) = delete;
    DialogPointer& operator=(const DialogPointer&) = delete;

  private:
    bool pushed_;
};

} // namespace pelorin::gui
