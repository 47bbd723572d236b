/*
 * Threads connections through links held in the connections themselves, so nothing here allocates
 * or owns them. An added connection is on the all-list, and while it waits also on one of three
 * wait lists, joined at the tail. Sweeping and closing take from the front and call expire(),
 * while remove() takes a connection off both lists.
 */
#include "http/connection_set.h"

#include <limits>

namespace http {

ConnectionSet::ConnectionSet(Timeouts timeouts, Clock::time_point now) : timeouts_(timeouts), now_(now) {}

void ConnectionSet::add(TrackedConnection& c) {
  c.allPrev_ = nullptr;
  c.allNext_ = all_;
  if (all_) all_->allPrev_ = &c;
  all_ = &c;
  ++size_;
}

// A second call finds no links and returns early, so size_ drops only once.
void ConnectionSet::remove(TrackedConnection& c) {
  unlink(c);
  if (c.allPrev_) {
    c.allPrev_->allNext_ = c.allNext_;
  } else if (all_ == &c) {
    all_ = c.allNext_;
  } else {
    return;  // not in the set
  }
  if (c.allNext_) c.allNext_->allPrev_ = c.allPrev_;
  c.allPrev_ = c.allNext_ = nullptr;
  --size_;
}

ConnectionSet::List& ConnectionSet::list(Waiting what) {
  switch (what) {
    case Waiting::Head: return head_;
    case Waiting::Progress: return progress_;
    default: return request_;
  }
}

void ConnectionSet::unlink(TrackedConnection& c) {
  if (c.waiting_ == Waiting::None) return;
  List& l = list(c.waiting_);
  (c.prev_ ? c.prev_->next_ : l.head) = c.next_;
  (c.next_ ? c.next_->prev_ : l.tail) = c.prev_;
  c.prev_ = c.next_ = nullptr;
  c.waiting_ = Waiting::None;
}

void ConnectionSet::wait(TrackedConnection& c, Waiting what) {
  if (c.waiting_ == what) return;
  unlink(c);
  if (what == Waiting::None) return;
  List& l = list(what);
  c.waiting_ = what;
  // The last sweep's time, so no clock is read here: after a sweep at 10 s, a wait begun at 10.9 s
  // counts from 10.
  c.since_ = now_;
  c.prev_ = l.tail;
  (l.tail ? l.tail->next_ : l.head) = &c;
  l.tail = &c;
}

// Each list is in the order its connections began to wait, and they all wait as long: the
// ones past their time-out are at its front.
size_t ConnectionSet::expireOlder(List& l, Clock::time_point limit, size_t most) {
  size_t closed = 0;
  while (l.head && closed < most && l.head->since_ <= limit) {
    TrackedConnection& c = *l.head;
    // Unlinked before expire(), so that the loop meets a new head although the connection stays in
    // the set.
    unlink(c);
    c.expire();
    ++closed;
  }
  return closed;
}

size_t ConnectionSet::sweep(Clock::time_point now) {
  now_ = now;
  constexpr size_t kAll = std::numeric_limits<size_t>::max();
  // With an idle time-out of 60 s and now at 100 s, the limit is 40 s: a wait since 40 ends, one
  // since 41 goes on.
  return expireOlder(request_, now - timeouts_.idle, kAll) + expireOlder(head_, now - timeouts_.head, kAll) +
         expireOlder(progress_, now - timeouts_.progress, kAll);
}

size_t ConnectionSet::closeIdle(size_t n) { return expireOlder(request_, Clock::time_point::max(), n); }

size_t ConnectionSet::closeUnserved() {
  constexpr size_t kAll = std::numeric_limits<size_t>::max();
  return expireOlder(request_, Clock::time_point::max(), kAll) + expireOlder(head_, Clock::time_point::max(), kAll);
}

void ConnectionSet::closeAll() {
  // expire() leaves the connection in the set until its last handler has run.
  for (TrackedConnection* c = all_; c; c = c->allNext_) {
    unlink(*c);
    c->expire();
  }
}

}  // namespace http
