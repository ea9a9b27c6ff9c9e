#include "gui/WindowDestroyWatch.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdint>

namespace pelorin::gui {

namespace {

// X11's DestroyNotify as xcb delivers it (xcb_destroy_notify_event_t), kept
// here so that builds for other window systems need no xcb headers.
struct DestroyNotify {
    std::uint8_t responseType;
    std::uint8_t pad0;
    std::uint16_t sequence;
    std::uint32_t event;
    std::uint32_t window;
};
constexpr std::uint8_t kDestroyNotify = 17;

} // namespace

WindowDestroyWatch::WindowDestroyWatch(std::function<void()> onDestroyed)
    : onDestroyed_(std::move(onDestroyed)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

WindowDestroyWatch::~WindowDestroyWatch() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool WindowDestroyWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (fired_ || windowId_ == 0 || eventType != "xcb_generic_event_t" || message == nullptr)
        return false;
    const auto* event = static_cast<const DestroyNotify*>(message);
    // The top bit marks events another client sent.
    if ((event->responseType & 0x7f) != kDestroyNotify || event->window != windowId_)
        return false;
    fired_ = true;
    // Not inside the window system's event handling: the callback ends the
    // program.
    QTimer::singleShot(0, QCoreApplication::instance(), onDestroyed_);
    return false;
}

} // namespace pelorin::gui
