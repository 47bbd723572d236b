#pragma once
// The process's worker threads. What can take long (rendering a large page, compressing a
// large body, listing or deleting a big tree) runs here, so that the I/O thread that owns
// the request goes on serving its other connections meanwhile.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace work {

using Job = std::function<void()>;

// A fixed set of threads taking turns from one queue. A job posted on its own is one turn; a
// Lane's jobs share one turn, so that a request with many jobs queued (the blocks of a large
// download) holds up the others by one job at a time, not by all of its own.
class Pool {
 public:
  explicit Pool(size_t threads);
  // Runs the jobs still queued, then joins the threads.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues job; it runs on one of the pool's threads. Never blocks on the job.
  void post(Job job);
  size_t size() const { return threads_.size(); }
  // Jobs queued or running, for tests and the load figures.
  size_t pending() const;
  // Blocks until no job is queued or running (a server that goes away waits for the jobs
  // its requests posted).
  void waitUntilIdle();

 private:
  friend class Lane;
  // The jobs of one Lane, first in first out; in the turns while it holds any.
  struct LaneJobs {
    std::deque<Job> jobs;
    bool inTurns = false;
  };
  // A job of its own, or the next job of a lane.
  struct Turn {
    Job job;
    LaneJobs* lane = nullptr;
  };

  void runJobs();
  Job nextJob();
  void postTo(LaneJobs& lane, Job job);
  std::deque<Job> dropQueued(LaneJobs& lane);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Turn> turns_;
  size_t queued_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Jobs of one request that take a single turn among the pool's others, in the order posted.
// Made and used on one thread; destroying it drops what has not started.
class Lane {
 public:
  explicit Lane(Pool& pool) : pool_(pool) {}
  ~Lane() { cancel(); }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void post(Job job) { pool_.postTo(jobs_, std::move(job)); }
  // Drops the jobs that have not started; those running go on to their end.
  void cancel();

 private:
  Pool& pool_;
  Pool::LaneJobs jobs_;
};

// The pool shared by the whole process, one thread per core the process may use; started
// on first use and kept until the process ends.
Pool& shared();

// The cores this process may run on (taskset, cgroup cpusets), at least 1.
size_t usableCores();

}  // namespace work
