#pragma once

#include "app/DesktopNotifier.h"

#include <string>
#include <vector>

// A desktop that records its notifications; the test says whether one of the
// program's windows is active.
class FakeNotifier final : public pelorin::app::DesktopNotifier {
  public:
    struct Notice {
        std::string summary;
        std::string body;
    };

    [[nodiscard]] bool windowActive() const override { return active; }
    void notify(const std::string& summary, const std::string& body) override {
        notices.push_back({summary, body});
    }

    bool active = false;
    std::vector<Notice> notices;
};
