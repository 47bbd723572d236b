#include "work/pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace work {
namespace {

// Workers run long jobs that use all the CPU they get; the I/O threads wake for a moment per
// request. Ten steps of niceness below the process (about a tenth of the weight) let a waking
// I/O thread take a core from a worker at once, while idle cores still go to the workers.
constexpr int kWorkerNiceness = 10;

void lowerThisThreadsPriority() {
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(nice + kWorkerNiceness, 19));
}

}  // namespace

Pool::Pool(size_t threads) {
  threads = std::max<size_t>(threads, 1);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { runJobs(); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Pool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    turns_.push_back(Turn{std::move(job)});
    ++queued_;
  }
  wake_.notify_one();
}

void Pool::postTo(LaneJobs& lane, Job job) {
  {
    std::lock_guard lock(mutex_);
    lane.jobs.push_back(std::move(job));
    ++queued_;
    if (!lane.inTurns) {
      lane.inTurns = true;
      turns_.push_back(Turn{{}, &lane});
    }
  }
  wake_.notify_one();
}

// Takes the lane's queued jobs out of the turns; the caller destroys them outside the lock.
std::deque<Job> Pool::dropQueued(LaneJobs& lane) {
  std::lock_guard lock(mutex_);
  std::deque<Job> dropped = std::move(lane.jobs);
  lane.jobs.clear();
  queued_ -= dropped.size();
  if (lane.inTurns) {
    lane.inTurns = false;
    std::erase_if(turns_, [&](const Turn& t) { return t.lane == &lane; });
  }
  if (queued_ == 0 && running_ == 0) idle_.notify_all();
  return dropped;
}

size_t Pool::pending() const {
  std::lock_guard lock(mutex_);
  return queued_ + running_;
}

// The front turn's job; a lane that has more goes to the back of the turns. Under the lock.
Job Pool::nextJob() {
  Turn turn = std::move(turns_.front());
  turns_.pop_front();
  --queued_;
  if (!turn.lane) return std::move(turn.job);
  LaneJobs& lane = *turn.lane;
  Job job = std::move(lane.jobs.front());
  lane.jobs.pop_front();
  if (lane.jobs.empty()) {
    lane.inTurns = false;
  } else {
    turns_.push_back(std::move(turn));
  }
  return job;
}

void Pool::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queued_ == 0 && running_ == 0; });
}

void Pool::runJobs() {
  lowerThisThreadsPriority();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (turns_.empty()) return;  // stopping, and nothing left to run
    Job job = nextJob();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what the job captured goes before the next one starts
    lock.lock();
    if (--running_ == 0 && queued_ == 0) idle_.notify_all();
  }
}

void Lane::cancel() {
  std::deque<Job> dropped = pool_.dropQueued(jobs_);
  dropped.clear();  // outside the pool's lock: what the jobs captured may take time to free
}

size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

Pool& shared() {
  // Never destroyed: threads of a static pool would be joined after other statics that
  // running jobs may still use are gone.
  static Pool* pool = new Pool(usableCores());
  return *pool;
}

}  // namespace work
