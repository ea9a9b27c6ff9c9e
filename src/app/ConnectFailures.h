#pragma once

#include "base/CancelToken.h"
#include "engine/TextAnswer.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace pelorin::app {

// How a Connect step ends early: a request that brought no answer, or Cancel.

// Connect's own failure of a request: its message is the news for the user,
// also on the status line.
class RequestFailed final : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A request of Connect that brought no answer ends Connect: taken as an
// empty text it would read as an empty catalog or a product without
// packages, and the verdict would call a failure "up-to-date".
inline std::string Required(const engine::TextAnswer& answer, const std::string& what) {
    if (!answer.ok())
        throw RequestFailed(what + " could not be fetched: " + answer.message());
    return answer.value();
}

// Cancel: Connect unwinds to the point where it puts everything back.
class ConnectCancelled final : public std::exception {
  public:
    const char* what() const noexcept override { return "Connect cancelled"; }
};

inline void ThrowIfCancelled(const base::CancelToken& cancel) {
    if (cancel.cancelled())
        throw ConnectCancelled();
}

} // namespace pelorin::app
