#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

namespace pelorin::gui {

// Notices when the window system destroys a native window without asking the
// program first (on X11 "xdotool windowclose" or a crashing window manager
// does this): no close event comes, the window is simply gone. The watch
// sees the window system's own notice (X11's DestroyNotify) for the window
// id it is given and calls onDestroyed once, from the event loop. Installed
// on the application; where the window system is not X11 it never fires.
class WindowDestroyWatch final : public QAbstractNativeEventFilter {
  public:
    explicit WindowDestroyWatch(std::function<void()> onDestroyed);
    ~WindowDestroyWatch() override;
    WindowDestroyWatch(const WindowDestroyWatch&) = delete;
    WindowDestroyWatch& operator=(const WindowDestroyWatch&) = delete;

    // The native id of the window to watch (QWidget::winId); 0 watches none.
    void watch(quintptr windowId) { windowId_ = windowId; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    std::function<void()> onDestroyed_;
    quintptr windowId_ = 0;
    bool fired_ = false;
};

} // namespace pelorin::gui
