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

// A fixed set of threads taking jobs from one first-in, first-out queue, so that the jobs
// of different requests take turns in the order they were posted.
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
  void runJobs();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The pool shared by the whole process, one thread per core the process may use; started
// on first use and kept until the process ends.
Pool& shared();

// The cores this process may run on (taskset, cgroup cpusets), at least 1.
size_t usableCores();

}  // namespace work
