#pragma once
// Waiting for a worker without holding a thread: a request's coroutine waits for a Signal
// that a worker thread raises, and its I/O thread serves other connections meanwhile.
#include <utility>  // before Asio: Boost 1.74 with C++20 needs std::exchange declared

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace work {

// The coroutine that serves a request, as code that wants to wait without holding its
// thread receives it (http::Request::yield; forward-declared there, so that headers of the
// request need no Asio).
struct Yield {
  boost::asio::yield_context& context;
  // The executor the coroutine runs on (Boost 1.74's yield context has no accessor of its own).
  boost::asio::any_io_executor executor() const { return context.handler_.get_executor(); }
};

// A flag raised from any thread and awaited by one waiter at a time. Made with a
// coroutine's executor, a wait suspends that coroutine; made without one, a wait blocks the
// calling thread. A wait returns once notify has been called since the last wait returned.
class Signal {
 public:
  Signal();
  explicit Signal(const boost::asio::any_io_executor& executor);

  // Raises the flag; callable from any thread. Once it may have woken the waiter it touches
  // nothing of this object, so the waiter may destroy the Signal as soon as it wakes.
  void notify();
  // In the coroutine whose executor the Signal was made with.
  void wait(Yield& yield);
  // Blocks the calling thread; for a Signal made without an executor.
  void wait();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable raised;
    bool pending = false;
    std::optional<boost::asio::steady_timer> timer;  // what a suspended coroutine waits on
  };
  std::shared_ptr<State> state_;
};

}  // namespace work
