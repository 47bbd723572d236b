#pragma once
// The connections of one I/O thread, for what concerns them all: the time-outs, making room
// at the descriptor limit, and the graceful stop. Those waiting for their client sit in a
// list per kind of wait, oldest first; a sweep about once a second closes those past their
// time-out, so that no request arms a timer of its own. One thread only: no locks.
#include <chrono>
#include <cstddef>

#include "http/limits.h"

namespace http {

enum class Waiting {
  None,      // being served, or closing
  Request,   // for a request: a new or keep-alive connection with no byte of a head yet
  Head,      // for the rest of a head
  Progress,  // a request's body or its response, for the client to send or take more
};

class ConnectionSet;

// What the set knows of a connection.
class TrackedConnection {
 public:
  virtual ~TrackedConnection() = default;
  // Closes the connection: it waited too long, or the set makes room or stops.
  virtual void expire() = 0;

 private:
  friend class ConnectionSet;
  TrackedConnection* allPrev_ = nullptr;
  TrackedConnection* allNext_ = nullptr;
  TrackedConnection* prev_ = nullptr;
  TrackedConnection* next_ = nullptr;
  Waiting waiting_ = Waiting::None;
  std::chrono::steady_clock::time_point since_;
};

class ConnectionSet {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionSet(Timeouts timeouts, Clock::time_point now = Clock::now());
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  void add(TrackedConnection& c);
  void remove(TrackedConnection& c);
  size_t size() const { return size_; }

  // The connection waits from now on (its wait goes on when it is of the same kind as
  // before); None: it no longer waits.
  void wait(TrackedConnection& c, Waiting what);
  Waiting waiting(const TrackedConnection& c) const { return c.waiting_; }

  // The time as of the last sweep: what waits are measured with.
  Clock::time_point now() const { return now_; }
  // Closes the connections whose wait has lasted longer than its time-out; gives how many.
  size_t sweep(Clock::time_point now);

  // Closes up to n of the connections that waited longest for a request; gives how many.
  size_t closeIdle(size_t n);
  // Closes every connection that waits for a request or the rest of a head; gives how many.
  size_t closeUnserved();
  // Closes every connection.
  void closeAll();

  // After a stop: connections close once their request is served.
  bool stopping() const { return stopping_; }
  void stop() { stopping_ = true; }

  const Timeouts& timeouts() const { return timeouts_; }

 private:
  struct List {
    TrackedConnection* head = nullptr;
    TrackedConnection* tail = nullptr;
  };
  List& list(Waiting what);
  void unlink(TrackedConnection& c);
  size_t expireOlder(List& l, Clock::time_point limit, size_t most);

  Timeouts timeouts_;
  Clock::time_point now_;
  List request_, head_, progress_;
  TrackedConnection* all_ = nullptr;
  size_t size_ = 0;
  bool stopping_ = false;
};

}  // namespace http
