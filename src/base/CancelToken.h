#pragma once

#include <atomic>
#include <memory>

namespace pelorin::base {

// A cancel that every request of one step shares: Cancel (or the window
// closing) sets it, and each request looks at it while it runs. Copies share
// the flag; a child is cancelled with its parent, and on its own.
class CancelToken final {
  public:
    CancelToken() : state_(std::make_shared<State>()) {}

    void cancel() const { state_->flag.store(true); }
    [[nodiscard]] bool cancelled() const {
        for (const State* s = state_.get(); s; s = s->parent.get())
            if (s->flag.load())
                return true;
        return false;
    }
    // A token of its own that also ends when this one does.
    [[nodiscard]] CancelToken child() const {
        CancelToken token;
        token.state_->parent = state_;
        return token;
    }

  private:
    struct State {
        std::atomic<bool> flag{false};
        std::shared_ptr<const State> parent;
    };
    std::shared_ptr<State> state_;
};

} // namespace pelorin::base
