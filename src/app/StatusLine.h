#pragma once

#include "app/MainView.h"

#include <string>

namespace pelorin::app {

// The status line and the text last put on it (LastStatus), which Connect
// appends to an unexpected error so the message names the step that failed;
// also the customer line, whose text a cancelled Connect puts back.
class StatusLine final {
  public:
    explicit StatusLine(MainView& view) : view_(view) {}

    void SetStatus(const std::string& text) {
        LastStatus_ = text;
        view_.showStatus(text);
    }
    [[nodiscard]] const std::string& LastStatus() const { return LastStatus_; }
    void clear() { SetStatus(""); }

    void SetCustomer(const std::string& text) {
        customer_ = text;
        view_.showCustomer(text);
    }
    [[nodiscard]] const std::string& customer() const { return customer_; }

  private:
    MainView& view_;
    std::string LastStatus_;
    std::string customer_;
};

} // namespace pelorin::app
