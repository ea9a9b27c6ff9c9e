#pragma once

#include "app/MainView.h"

#include <string>

// The status line and the text last put on it (LastStatus), which Connect
// appends to an unexpected error so the message names the step that failed.
class StatusLine final {
  public:
    explicit StatusLine(MainView& view) : view_(view) {}

    void SetStatus(const std::string& text) {
        LastStatus_ = text;
        view_.showStatus(text);
    }
    [[nodiscard]] const std::string& LastStatus() const { return LastStatus_; }
    void clear() { SetStatus(""); }

  private:
    MainView& view_;
    std::string LastStatus_;
};
