#pragma once

#include "app/DesktopNotifier.h"

namespace pelorin::gui {

// Notifications through the freedesktop notification service on the session
// bus (org.freedesktop.Notifications). Without a session bus nothing is sent;
// a bus without the service answers the call with an error, which nobody
// waits for.
class DesktopNotifications final : public app::DesktopNotifier {
  public:
    [[nodiscard]] bool windowActive() const override;
    void notify(const std::string& summary, const std::string& body) override;
};

} // namespace pelorin::gui
