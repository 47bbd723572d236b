/*
 * Shares out a fixed amount among concurrent requests, with the count and the queue under one
 * mutex. A request that fits while nobody is queued is charged at once; others wait in order of
 * arrival, and give or withdraw charges those at the front before running their callbacks. A Lease
 * holds a charged amount and returns it when it ends; reserve joins the two by waiting on a signal
 * that the callback sets.
 */
#include "work/budget.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "work/signal.h"

namespace work {

Budget::Budget(int64_t capacity) : capacity_(std::max<int64_t>(capacity, 1)) {}

int64_t Budget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

size_t Budget::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

int64_t Budget::charge(int64_t n) const { return std::clamp<int64_t>(n, 0, capacity_); }

bool Budget::tryTake(int64_t n) {
  if (n <= 0) return true;
  std::lock_guard lock(mutex_);
  // Subtracting avoids the overflow that used_ + n could have. With a capacity of 100 and 70 used,
  // 30 fits and 31 doesn't.
  if (!queue_.empty() || n > capacity_ - used_) return false;
  used_ += n;
  return true;
}

uint64_t Budget::take(int64_t n, std::function<void()> granted) {
  n = charge(n);
  std::lock_guard lock(mutex_);
  if (queue_.empty() && n <= capacity_ - used_) {
    used_ += n;
    return 0;
  }
  uint64_t ticket = nextTicket_++;
  queue_.push_back({ticket, n, std::move(granted)});
  return ticket;
}

bool Budget::withdraw(uint64_t ticket) {
  std::vector<std::function<void()>> served;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [ticket](const Waiter& w) { return w.ticket == ticket; });
    if (it == queue_.end()) return false;
    // Only the front blocks others. With 30 free and 50 then 20 queued, withdrawing the 50 lets
    // the 20 in; withdrawing the 20 changes nothing.
    const bool wasFront = it == queue_.begin();
    queue_.erase(it);
    // A large request at the front held back smaller ones that fit: they go now.
    while (wasFront && !queue_.empty() && queue_.front().amount <= capacity_ - used_) {
      used_ += queue_.front().amount;
      served.push_back(std::move(queue_.front().granted));
      queue_.pop_front();
    }
  }
  for (auto& granted : served) granted();
  return true;
}

void Budget::give(int64_t n) {
  if (n <= 0) return;
  std::vector<std::function<void()>> served;
  {
    std::lock_guard lock(mutex_);
    used_ = std::max<int64_t>(used_ - n, 0);
    while (!queue_.empty() && queue_.front().amount <= capacity_ - used_) {
      used_ += queue_.front().amount;
      served.push_back(std::move(queue_.front().granted));
      queue_.pop_front();
    }
  }
  // Runs after the lock is released, because a callback that used this budget under the
  // non-recursive mutex would deadlock.
  for (auto& granted : served) granted();
}

Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), amount_(std::exchange(other.amount_, 0)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The old share goes back first; overwriting the fields before that would leave it charged for
    // good.
    reset();
    budget_ = std::exchange(other.budget_, nullptr);
    amount_ = std::exchange(other.amount_, 0);
  }
  return *this;
}

bool Lease::tryGrow(int64_t n) {
  if (!budget_ || !budget_->tryTake(n)) return false;
  amount_ += std::max<int64_t>(n, 0);
  return true;
}

void Lease::shrink(int64_t n) {
  // Capping at amount_ makes a second reset, or the end of a moved-from lease, give back nothing.
  n = std::clamp<int64_t>(n, 0, amount_);
  if (!budget_ || n == 0) return;
  amount_ -= n;
  budget_->give(n);
}

void Lease::reset() { shrink(amount_); }

Lease reserve(Budget& budget, int64_t n, Yield* yield) {
  const int64_t amount = budget.charge(n);
  // The budget keeps its own copy of the signal, so a grant that races with an unwinding
  // waiter below never touches a destroyed one.
  Signal signal = yield ? Signal(yield->executor()) : Signal();
  const uint64_t ticket = budget.take(amount, [signal]() mutable { signal.notify(); });
  // Ticket 0 means the share is already taken and the callback won't run, so waiting here would
  // never end.
  if (ticket != 0) {
    try {
      if (yield) {
        signal.wait(*yield);
      } else {
        signal.wait();
      }
    } catch (...) {
      // The coroutine is being unwound while it waits: its place, or its share, goes back.
      if (!budget.withdraw(ticket)) budget.give(amount);
      throw;
    }
  }
  return Lease(budget, amount);
}

}  // namespace work
