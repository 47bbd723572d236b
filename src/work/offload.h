#pragma once
// Runs a function on the shared worker pool while the calling request's coroutine waits.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "work/pool.h"
#include "work/signal.h"

namespace work {

// Runs fn on the shared pool and returns its result (or rethrows what it threw). With a
// coroutine (yield not null) only the coroutine waits; its I/O thread serves others
// meanwhile. Without one (tests, tools) fn runs on the calling thread. fn may use the
// caller's locals by reference: the caller does not go on before fn has finished.
template <class F>
std::invoke_result_t<F&> offload(Yield* yield, F&& fn) {
  using R = std::invoke_result_t<F&>;
  if (!yield) return fn();
  Signal done(yield->executor());
  std::exception_ptr thrown;
  if constexpr (std::is_void_v<R>) {
    shared().post([&] {
      try {
        fn();
      } catch (...) {
        thrown = std::current_exception();
      }
      done.notify();
    });
    done.wait(*yield);
    if (thrown) std::rethrow_exception(thrown);
  } else {
    std::optional<R> result;
    shared().post([&] {
      try {
        result.emplace(fn());
      } catch (...) {
        thrown = std::current_exception();
      }
      done.notify();
    });
    done.wait(*yield);
    if (thrown) std::rethrow_exception(thrown);
    return std::move(*result);
  }
}

}  // namespace work
