#include "archive/pipeline.h"

#include <algorithm>
#include <system_error>

namespace archive {

Pipeline::Pipeline(unsigned workers) {
  // Room for every thread first: a vector growing after a thread started could throw and
  // destroy that thread while it runs.
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      // A refused thread ends the loop; with none started, submit runs every job on the caller's
      // thread.
      break;
    }
  }
}

Pipeline::~Pipeline() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Pipeline::run(Task& task, std::size_t worker) {
  try {
    task.job_(worker);
  } catch (...) {
    task.thrown_ = std::current_exception();
  }
}

Pipeline::Ticket Pipeline::submit(Job job, bool first) {
  auto task = std::make_shared<Task>(std::move(job));
  if (threads_.empty()) {
    run(*task, 0);
    task->done_ = true;
    return task;
  }
  {
    std::lock_guard lock(mutex_);
    (first ? first_ : todo_).push_back(task);
  }
  work_ready_.notify_one();
  return task;
}

bool Pipeline::done(const Ticket& t) {
  std::lock_guard lock(mutex_);
  return t->done_;
}

void Pipeline::wait(const Ticket& t) {
  std::unique_lock lock(mutex_);
  job_done_.wait(lock, [&] { return t->done_; });
  if (t->thrown_) std::rethrow_exception(t->thrown_);
}

void Pipeline::withdraw(const Ticket& t) {
  std::unique_lock lock(mutex_);
  for (std::deque<Ticket>* queue : {&first_, &todo_}) {
    const auto at = std::find(queue->begin(), queue->end(), t);
    if (at != queue->end()) {
      queue->erase(at);
      return;
    }
  }
  // Not queued: being run, or done.
  job_done_.wait(lock, [&] { return t->done_; });
}

std::size_t Pipeline::waiting() {
  std::lock_guard lock(mutex_);
  return first_.size() + todo_.size();
}

void Pipeline::work(std::size_t worker) {
  while (true) {
    Ticket task;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stop_ || !first_.empty() || !todo_.empty(); });
      // stop_ is tested before the queues, so jobs still queued at destruction are never run.
      if (stop_) return;
      std::deque<Ticket>& queue = first_.empty() ? todo_ : first_;
      task = std::move(queue.front());
      queue.pop_front();
    }
    run(*task, worker);
    {
      std::lock_guard lock(mutex_);
      // done_ is set under the lock so a waiter testing it cannot miss the notify below.
      task->done_ = true;
    }
    job_done_.notify_all();
  }
}

}  // namespace archive
