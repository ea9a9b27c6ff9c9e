/*
 * Starts a batch of text requests together and hands their answers back by index, whatever order
 * they arrive in. Completions on the pool's thread post to the loop, where each answer is stored,
 * shown to a callback, then given to a waiting step.
 */
#include "engine/http/Requests.h"

namespace pelorin::engine {

TextBatch::TextBatch(Requests& requests, const std::vector<std::string>& urls,
                     const base::CancelToken& cancel)
    : state_(std::make_shared<TextBatchState>()) {
    state_->cancel = cancel.child();
    // Sized before the first request, as completions store by index and the vector never grows
    // afterwards.
    state_->answers.resize(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        requests.pool().fetchText(urls[i], state_->cancel,
                                  [state = state_, i, &loop = requests.loop()](TextAnswer answer) {
                                      loop.post([state, i, answer = std::move(answer)]() mutable {
                                          state->answers[i].emplace(std::move(answer));
                                          // The callback runs before the resume, because the
                                          // resumed step moves the answer out. The exchange
                                          // empties the slot first, so the callback may register
                                          // another.
                                          if (state->onAnswer && state->heardOf == i)
                                              std::exchange(state->onAnswer,
                                                            nullptr)(*state->answers[i]);
                                          if (state->waiting && state->waitingFor == i)
                                              std::exchange(state->waiting, nullptr).resume();
                                      });
                                  });
    }
}

TextBatch::~TextBatch() {
    state_->onAnswer = nullptr;
    state_->cancel.cancel();
}

void TextBatch::whenAnswered(std::size_t i, std::function<void(const TextAnswer&)> heard) {
    if (state_->answers[i]) {
        heard(*state_->answers[i]);
        return;
    }
    // There is one slot: a second registration replaces one that has not fired.
    state_->heardOf = i;
    state_->onAnswer = std::move(heard);
}

bool TextBatch::Awaiter::await_ready() const noexcept {
    return state_->answers[index_].has_value();
}

void TextBatch::Awaiter::await_suspend(std::coroutine_handle<> step) {
    state_->waitingFor = index_;
    state_->waiting = step;
}

TextAnswer TextBatch::Awaiter::await_resume() {
    // The optional stays engaged after the move, so an answer is to be taken only once.
    return std::move(*state_->answers[index_]);
}

} // namespace pelorin::engine
