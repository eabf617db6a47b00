// The worker pipeline under the archive code: work comes out in the order it was handed
// in, however long each piece takes; work handed in first goes ahead; work taken back
// never runs; what a job throws reaches the caller. Jobs wait at gates the test opens, so
// nothing depends on timing.
#include "archive/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using archive::InOrder;
using archive::Pipeline;

// Gates jobs wait at, and the order the jobs ran in.
class Gates {
 public:
  // A job that waits for gate `n` to open, then notes `n` as run.
  Pipeline::Job job(int n) {
    return [this, n](std::size_t) {
      std::unique_lock lock(m_);
      started_.insert(n);
      changed_.notify_all();
      changed_.wait(lock, [&] { return all_open_ || open_.count(n); });
      ran_.push_back(n);
      changed_.notify_all();
    };
  }
  void open(int n) { set([&] { open_.insert(n); }); }
  void open_all() { set([&] { all_open_ = true; }); }
  void wait_started(int n) { wait_for([&] { return started_.count(n) > 0; }); }
  void wait_ran(int n) {
    wait_for([&] { return std::find(ran_.begin(), ran_.end(), n) != ran_.end(); });
  }
  std::vector<int> ran() {
    std::lock_guard lock(m_);
    return ran_;
  }

 private:
  template <typename F>
  void set(F f) {
    std::lock_guard lock(m_);
    f();
    changed_.notify_all();
  }
  template <typename F>
  void wait_for(F done) {
    std::unique_lock lock(m_);
    changed_.wait(lock, done);
  }
  std::mutex m_;
  std::condition_variable changed_;
  std::set<int> started_, open_;
  std::vector<int> ran_;
  bool all_open_ = false;
};

// One worker held at a gate: jobs handed in `first` run before those queued earlier; a
// queued job taken back never runs; one taken back once it ran is done.
TEST(Pipeline, FirstGoesAheadAndAJobTakenBackNeverRuns) {
  Gates gates;
  {
    Pipeline p(1);
    const auto running = p.submit(gates.job(0));
    gates.wait_started(0);
    const auto later = p.submit(gates.job(1));
    const auto dropped = p.submit(gates.job(2));
    const auto ahead = p.submit(gates.job(3), true);
    EXPECT_EQ(3u, p.waiting());
    p.withdraw(dropped);
    EXPECT_EQ(2u, p.waiting());
    EXPECT_FALSE(p.done(running));
    gates.open_all();
    p.withdraw(running);
    EXPECT_TRUE(p.done(running));
    p.wait(later);
    p.wait(ahead);
  }
  EXPECT_EQ((std::vector<int>{0, 3, 1}), gates.ran());
}

// Items come out in the order handed in, whichever worker finishes first, and the window
// is full at its bound; a window that ends takes back what it holds, and none of that
// work runs afterwards.
TEST(Pipeline, InOrderWindowTakesOutInOrderAndTakesBackWhatItHolds) {
  Gates gates;
  {
    Pipeline p(3);
    {
      InOrder<int> window(p, 3);
      const auto work = [&](int& n, std::size_t w) { gates.job(n)(w); };
      for (int n : {0, 1, 2}) window.push(std::make_unique<int>(n), work);
      EXPECT_TRUE(window.full());
      for (int n : {2, 1, 0}) {  // the last handed in ends first
        gates.wait_started(n);
        gates.open(n);
        gates.wait_ran(n);
      }
      std::vector<int> out;
      while (!window.empty()) out.push_back(*window.pop());
      EXPECT_EQ((std::vector<int>{0, 1, 2}), out);

      // Every worker held by other work: what the window holds stays queued.
      std::vector<Pipeline::Ticket> blockers;
      for (int n : {10, 11, 12}) blockers.push_back(p.submit(gates.job(n)));
      for (int n : {10, 11, 12}) gates.wait_started(n);
      for (int n : {20, 21}) window.push(std::make_unique<int>(n), work);
      EXPECT_EQ(2u, p.waiting());
    }
    EXPECT_EQ(0u, p.waiting()) << "the window's work is left in the queue";
    gates.open_all();
  }
  const std::vector<int> ran = gates.ran();
  EXPECT_EQ(ran.end(), std::find_if(ran.begin(), ran.end(), [](int n) { return n >= 20; }));
}

// What a job throws comes out where its item is taken, in order; the items before and
// after it are unharmed. With no worker, the same on the caller's thread.
TEST(Pipeline, WhatAJobThrowsReachesWhoTakesIt) {
  for (unsigned workers : {0u, 2u}) {
    SCOPED_TRACE(workers);
    Pipeline p(workers);
    InOrder<std::string> window(p, 4);
    for (const char* s : {"a", "throw", "c"})
      window.push(std::make_unique<std::string>(s), [](std::string& x, std::size_t) {
        if (x == "throw") throw std::runtime_error("no memory");
        x += "!";
      });
    window.push_done(std::make_unique<std::string>("d"));
    EXPECT_EQ("a!", *window.pop());
    EXPECT_THROW(window.pop(), std::runtime_error);
    EXPECT_EQ("c!", *window.pop());
    EXPECT_EQ("d", *window.pop());
  }
}

}  // namespace
