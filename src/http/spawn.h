#pragma once
// Starts a request's coroutine on an I/O thread's executor with a stack from the thread's
// pool. Asio's own spawn takes stacks from malloc and wraps the executor in a new strand;
// a connection lives on one single-threaded context, so it needs neither.
#include <utility>

#include "http/asio.h"
#include "http/stack_pool.h"

namespace http {

template <class Function>
void spawnPooled(const boost::asio::any_io_executor& executor, Function&& function, std::size_t stackSize) {
  namespace detail = boost::asio::detail;
  using Handler = boost::asio::executor_binder<void (*)(), boost::asio::any_io_executor>;
  using Fn = std::decay_t<Function>;
  using Callee = boost::asio::yield_context::callee_type;
  auto data = std::make_shared<detail::spawn_data<Handler, Fn>>(
      Handler(boost::asio::executor_arg, executor, &detail::default_spawn_handler), true, std::forward<Function>(function));
  detail::coro_entry_point<Handler, Fn> entry{data};
  auto coro = std::make_shared<Callee>(std::move(entry), boost::coroutines::attributes(stackSize),
                                       PooledStackAllocator{});
  data->coro_ = coro;
  (*coro)();
}

}  // namespace http
