// The one place where the archive code works on several threads: worker threads that run
// the jobs handed in (Pipeline), and the bounded window through which a caller hands work in
// and takes it out again in the order it was handed in (InOrder). The block deflate, the
// tables read ahead, the check's entries and an entry's data read ahead all go through it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace archive {

/// Worker threads that run jobs in the order they were handed in, those handed in `first`
/// before all the others not started yet. With no worker (none asked for, or none the
/// system gives) a job runs on the caller's thread when it is handed in: slower, never
/// different. Jobs not started when the pipeline ends are dropped.
class Pipeline {
 public:
  /// A job gets the number of the worker running it, below slots(): a place for state
  /// a worker keeps from job to job (a compressor).
  using Job = std::function<void(std::size_t worker)>;

  class Task;
  /// A job handed in; empty once it is taken back.
  using Ticket = std::shared_ptr<Task>;

  /// Starts `workers` threads; fewer, or none, when the system refuses one.
  explicit Pipeline(unsigned workers);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  /// The workers running jobs; 0 when jobs run on the caller's thread.
  std::size_t workers() const { return threads_.size(); }
  /// The places for a worker's state: one per worker, or one for the caller.
  std::size_t slots() const { return threads_.empty() ? 1 : threads_.size(); }

  Ticket submit(Job job, bool first = false);
  /// Whether the job has run (without waiting).
  bool done(const Ticket& t);
  /// Waits until the job has run; throws what it threw.
  void wait(const Ticket& t);
  /// Takes the job back: out of the queue when no worker has started it, otherwise once it
  /// has run (what it threw is dropped). The pipeline holds nothing of it afterwards.
  void withdraw(const Ticket& t);
  /// Jobs handed in that no worker has started.
  std::size_t waiting();

 private:
  void work(std::size_t worker);
  static void run(Task& task, std::size_t worker);

  std::mutex mutex_;
  std::condition_variable work_ready_, job_done_;
  std::deque<Ticket> first_, todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: started once the rest is set up
};

class Pipeline::Task {
 public:
  explicit Task(Job job) : job_(std::move(job)) {}

 private:
  friend class Pipeline;
  Job job_;
  bool done_ = false;  // under the pipeline's lock
  std::exception_ptr thrown_;
};

/// Items handed to a pipeline with the work to do on each, taken out in the order they were
/// handed in; at most `most` are held (handed in and not yet taken out). Whatever is still
/// held when the window ends is taken back from the pipeline, the last first, so that
/// those no worker started leave the queue before any being worked on is waited for.
template <typename T>
class InOrder {
 public:
  using Work = std::function<void(T&, std::size_t worker)>;

  InOrder(Pipeline& pipeline, std::size_t most) : pipeline_(pipeline), most_(most) {}
  ~InOrder() { withdraw_all(); }
  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  bool full() const { return held_.size() >= most_; }
  bool empty() const { return held_.empty(); }
  std::size_t size() const { return held_.size(); }

  /// Hands in `item` and the work on it; the window must not be full.
  T& push(std::unique_ptr<T> item, const Work& work, bool first = false) {
    T& at = *item;
    held_.push_back({std::move(item), nullptr});
    try {
      held_.back().ticket = pipeline_.submit([&at, work](std::size_t w) { work(at, w); }, first);
    } catch (...) {
      held_.pop_back();  // never handed in
      throw;
    }
    return at;
  }
  /// Hands in an item with no work left on it.
  T& push_done(std::unique_ptr<T> item) {
    held_.push_back({std::move(item), nullptr});
    return *held_.back().item;
  }
  /// The oldest item held, once its work is done; throws what the work threw.
  T& front() {
    Held& h = held_.front();
    if (h.ticket) pipeline_.wait(h.ticket);
    return *h.item;
  }
  /// Whether the oldest item's work is done, without waiting.
  bool front_done() { return !held_.front().ticket || pipeline_.done(held_.front().ticket); }
  /// The item at `i` (0: the oldest) once its work is done; throws what the work threw.
  T& at(std::size_t i) {
    Held& h = held_[i];
    if (h.ticket) pipeline_.wait(h.ticket);
    return *h.item;
  }
  /// Takes the oldest item out, once its work is done; throws what the work threw, the
  /// item taken out all the same.
  std::unique_ptr<T> pop() {
    Held h = std::move(held_.front());
    held_.pop_front();
    if (h.ticket) pipeline_.wait(h.ticket);
    return std::move(h.item);
  }
  /// Takes back every item held, the last first.
  void withdraw_all() {
    while (!held_.empty()) {
      if (held_.back().ticket) pipeline_.withdraw(held_.back().ticket);
      held_.pop_back();
    }
  }

 private:
  struct Held {
    std::unique_ptr<T> item;
    Pipeline::Ticket ticket;  // null: nothing to do on it
  };

  Pipeline& pipeline_;
  const std::size_t most_;
  std::deque<Held> held_;
};

}  // namespace archive
