#pragma once

#include "base/EventLoop.h"

#include <QObject>

namespace pelorin::gui {

// The window's event loop as the core sees it: a posted task runs on the GUI
// thread as a queued call. Tasks still queued when this goes are dropped.
class QtEventLoop final : public base::EventLoop {
  public:
    void post(std::function<void()> task) override {
        QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
    }

  private:
    QObject context_;
};

} // namespace pelorin::gui
