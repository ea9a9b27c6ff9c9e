#pragma once

#include "base/CancelToken.h"
#include "base/EventLoop.h"
#include "engine/http/RequestPool.h"

#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::engine {

// The request pool as the window's steps see it: every result comes back on
// the event loop's thread, as the value of a co_await (or to a callback), so
// a step continues where it waited and never holds the window.
class Requests final {
  public:
    Requests(RequestPool& pool, base::EventLoop& loop) : pool_(pool), loop_(loop) {}

    // What a co_await of a request waits on: the request starts when the step
    // suspends, and the step resumes on the loop with its result.
    template <class R> class Awaiter {
      public:
        using Start = std::function<void(std::function<void(R)>)>;
        Awaiter(base::EventLoop& loop, Start start) : loop_(loop), start_(std::move(start)) {}

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> step) {
            start_([this, step, &loop = loop_](R result) {
                loop.post([this, step, result = std::move(result)]() mutable {
                    result_.emplace(std::move(result));
                    step.resume();
                });
            });
        }
        R await_resume() { return std::move(*result_); }

      private:
        base::EventLoop& loop_;
        Start start_;
        std::optional<R> result_;
    };

    [[nodiscard]] Awaiter<TextAnswer> text(std::string url, base::CancelToken cancel) {
        return {loop_, [this, url = std::move(url), cancel](std::function<void(TextAnswer)> done) {
                    pool_.fetchText(url, cancel, std::move(done));
                }};
    }
    [[nodiscard]] Awaiter<base::Result<long>> probe(std::string url, base::CancelToken cancel) {
        return {loop_,
                [this, url = std::move(url), cancel](std::function<void(base::Result<long>)> done) {
                    pool_.probe(url, cancel, std::move(done));
                }};
    }
    // maxBytes: see RequestPool::fetchFile.
    [[nodiscard]] Awaiter<base::Status> file(std::string url, std::string path,
                                             std::int64_t maxBytes, base::CancelToken cancel) {
        return {loop_, [this, url = std::move(url), path = std::move(path), maxBytes,
                        cancel](std::function<void(base::Status)> done) {
                    pool_.fetchFile(url, path, maxBytes, cancel, std::move(done));
                }};
    }

    [[nodiscard]] RequestPool& pool() { return pool_; }
    [[nodiscard]] base::EventLoop& loop() { return loop_; }

  private:
    RequestPool& pool_;
    base::EventLoop& loop_;
};

// Shared by a batch and its requests' completions, which may arrive after
// the batch has gone.
struct TextBatchState {
    base::CancelToken cancel;
    std::vector<std::optional<TextAnswer>> answers;
    std::size_t waitingFor = 0;
    std::coroutine_handle<> waiting; // the step waiting for answer waitingFor
    // Told of one answer as soon as it is there (see TextBatch::whenAnswered).
    std::size_t heardOf = 0;
    std::function<void(const TextAnswer&)> onAnswer;
};

// Text requests asked for together, their answers taken one by one in the
// order asked: a step applies them in a fixed order, whatever order they
// arrive in. Destroying the batch cancels what is still open.
class TextBatch final {
  public:
    TextBatch(Requests& requests, const std::vector<std::string>& urls,
              const base::CancelToken& cancel);
    ~TextBatch();
    TextBatch(const TextBatch&) = delete;
    TextBatch& operator=(const TextBatch&) = delete;

    [[nodiscard]] std::size_t size() const { return state_->answers.size(); }

    class Awaiter {
      public:
        Awaiter(std::shared_ptr<TextBatchState> state, std::size_t index)
            : state_(std::move(state)), index_(index) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> step);
        TextAnswer await_resume();

      private:
        std::shared_ptr<TextBatchState> state_;
        std::size_t index_;
    };
    // Waits for answer i (0-based, in the order of the urls) and takes it.
    [[nodiscard]] Awaiter answer(std::size_t i) { return {state_, i}; }
    // Calls heard with answer i as soon as it arrives (at once when it is
    // there already), on the loop's thread, before any step waiting for it
    // resumes: what depends on one answer can be asked for while the answers
    // before it are still to be applied. Never called once the batch is gone.
    void whenAnswered(std::size_t i, std::function<void(const TextAnswer&)> heard);

  private:
    std::shared_ptr<TextBatchState> state_;
};

} // namespace pelorin::engine
