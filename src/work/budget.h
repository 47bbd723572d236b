#pragma once
// A process-wide allowance of memory: requests take their share before they use it and give
// it back after, so that many requests at once stay within what the machine can hold.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace work {

struct Yield;

class Budget {
 public:
  explicit Budget(int64_t capacity);
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  int64_t capacity() const { return capacity_; }
  int64_t used() const;
  size_t waiting() const;

  // What a request for n is charged: n, but never more than the whole budget, so that a
  // request larger than the budget runs alone rather than never.
  int64_t charge(int64_t n) const;

  // Takes n when it fits and nobody waits ahead; otherwise takes nothing and says so.
  bool tryTake(int64_t n);

  // Takes charge(n) in turn, first come first served: at once when it fits and nobody waits
  // ahead (returns 0, granted is not called), else queued (returns a ticket); granted then
  // runs on the thread whose give made room, once every earlier request has been served.
  uint64_t take(int64_t n, std::function<void()> granted);

  // Takes a queued request out of the queue. False when it was granted meanwhile: the
  // caller then holds its share and must give it back.
  bool withdraw(uint64_t ticket);

  // Gives n back and serves the queue in order while the front fits.
  void give(int64_t n);

 private:
  struct Waiter {
    uint64_t ticket;
    int64_t amount;
    std::function<void()> granted;
  };

  const int64_t capacity_;
  mutable std::mutex mutex_;
  int64_t used_ = 0;
  uint64_t nextTicket_ = 1;
  std::deque<Waiter> queue_;
};

// A share of a budget, given back when the lease ends.
class Lease {
 public:
  Lease() = default;
  explicit Lease(Budget& budget, int64_t taken = 0) : budget_(&budget), amount_(taken) {}
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease() { reset(); }

  int64_t amount() const { return amount_; }
  Budget* budget() const { return budget_; }
  // Takes n more now when the budget has room for it; false (nothing taken) otherwise.
  bool tryGrow(int64_t n);
  // Gives back n of the share (at most all of it) before the lease ends.
  void shrink(int64_t n);
  // Gives back the whole share.
  void reset();

 private:
  Budget* budget_ = nullptr;
  int64_t amount_ = 0;
};

// Waits for its turn to take budget.charge(n) and returns the share. In a request's
// coroutine (yield not null) only the coroutine waits: its I/O thread serves others
// meanwhile. Without one the calling thread blocks.
Lease reserve(Budget& budget, int64_t n, Yield* yield);

}  // namespace work
