#pragma once

#include <string>

namespace pelorin::engine {

// What package installation tells the run it works for: the current action
// (shown on the status line) and the run's error text (shown at its end).
// The worker implements it; package installation only sees this face.
class RunReport {
  public:
    virtual ~RunReport() = default;
    // LastAction, cut to 255 characters.
    virtual void setLastAction(const std::string& text) = 0;
    // Errors := Errors + CR LF + text.
    virtual void AddError(const std::string& text) = 0;
};

} // namespace pelorin::engine
