#include "work/signal.h"

#include <boost/asio/post.hpp>

namespace work {
namespace asio = boost::asio;

Signal::Signal() : state_(std::make_shared<State>()) {}

Signal::Signal(const asio::any_io_executor& executor) : Signal() {
  state_->timer.emplace(executor, asio::steady_timer::time_point::max());
}

void Signal::notify() {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  state.pending = true;
  if (!state.timer) {
    state.raised.notify_one();
    return;
  }
  // The timer belongs to the waiter's thread: cancel it there. A cancel that finds no wait
  // (the waiter saw the flag first) does nothing; a wait it ends early sees the flag. All of
  // it happens under the lock: a waiter that sees the flag takes the lock first, so its
  // io_context (which the posted cancel keeps busy) outlives every use of it here, and the
  // reference to the state goes with the posted job.
  asio::post(state.timer->get_executor(), [state = state_] { state->timer->cancel(); });
}

void Signal::wait(Yield& yield) {
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->pending) {
        state_->pending = false;
        return;
      }
    }
    // notify's cancel runs on this thread, so it cannot come between the test above and
    // this wait: it either finds the wait pending or comes after the flag was seen.
    boost::system::error_code ignored;
    state_->timer->expires_at(asio::steady_timer::time_point::max());
    state_->timer->async_wait(yield.context[ignored]);
  }
}

void Signal::wait() {
  std::unique_lock lock(state_->mutex);
  state_->raised.wait(lock, [this] { return state_->pending; });
  state_->pending = false;
}

}  // namespace work
