// The order the workers keep between labels that are one file: scripted
// looks and acts, on two workers, each label a batch of its own.

#include "label_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorv {
namespace {

// What the labels did, in the order they did it, and a way for one label
// to wait until another has got somewhere.
struct Script {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> log;
  void note(const std::string& what) {
    {
      const std::lock_guard<std::mutex> held(lock);
      log.push_back(what);
    }
    changed.notify_all();
  }
  void wait_for(const std::string& what) {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] {
      for (const std::string& done : log) {
        if (done == what) return true;
      }
      return false;
    });
  }
};

// Puts labels 0 and 1 with `look` and `act` and gives what they did.
std::vector<std::string> put_two(bool ordered_naming,
                                 const LabelPool::Begin& look,
                                 const LabelPool::End& act) {
  LabelPool pool(look, act, 2, 1, 8, &ordered_naming);
  if (pool.workers() < 2) return {"fewer than two workers"};
  pool.add("lbl/A.1_", "one\r\n", FileId{});
  pool.add("lbl/a.1_", "two\r\n", FileId{});
  pool.wait_all();
  return {};
}

// The first label looks last, at the file the second one found: the second
// waits for it, and looks again once it is done.
TEST(LabelPool, LabelOfAFileAnEarlierOneIsOnActsAfterItAndLooksAgain) {
  Script script;
  const auto look = [&](LabelJob& job, MenuFileGuard&) {
    if (job.number == 0) script.wait_for("looked 1");
    job.pending.looked = true;
    job.pending.judgement.verdict = Verdict::kWriteOver;
    job.pending.seen.id = FileId{1, 7};
    script.note("looked " + std::to_string(job.number));
  };
  const auto act = [&](LabelJob& job, MenuFileGuard&, LabelTurn& turn) {
    const std::string number = std::to_string(job.number);
    if (turn.before_act()) {
      script.note("looked again " + number);
      turn.looked_again(FileId{1, 7});
    }
    script.note("acted " + number);
  };
  EXPECT_EQ(put_two(true, look, act), std::vector<std::string>{});
  // The first may look again too, where it counted its file after the
  // second had: only the second must.
  std::vector<std::string> log;
  for (const std::string& done : script.log) {
    if (done != "looked again 0") log.push_back(done);
  }
  const std::vector<std::string> want = {"looked 1", "looked 0", "acted 0",
                                         "looked again 1", "acted 1"};
  EXPECT_EQ(log, want);
}

// Two new files whose names a share may fold: the second waits to take its
// name until the first has taken its own; elsewhere it does not wait.
TEST(LabelPool, NewFilesTakeTheirNamesInEntryOrderWhereNamesFold) {
  for (const bool ordered : {true, false}) {
    SCOPED_TRACE(ordered ? "names fold" : "names do not fold");
    Script script;
    const auto look = [&](LabelJob& job, MenuFileGuard&) {
      if (job.number == 0) {
        script.wait_for("naming 1");
        // Time for the second to take its name, were it let.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      job.pending.looked = true;
      job.pending.judgement.verdict = Verdict::kCreate;
    };
    const auto act = [&](LabelJob& job, MenuFileGuard&, LabelTurn& turn) {
      const std::string number = std::to_string(job.number);
      script.note("naming " + number);
      turn.before_naming();
      script.note("named " + number);
    };
    EXPECT_EQ(put_two(ordered, look, act), std::vector<std::string>{});
    std::vector<std::string> named;
    for (const std::string& done : script.log) {
      if (done.rfind("named ", 0) == 0) named.push_back(done);
    }
    if (ordered) {
      EXPECT_EQ(named, (std::vector<std::string>{"named 0", "named 1"}));
    } else {
      EXPECT_EQ(named, (std::vector<std::string>{"named 1", "named 0"}));
    }
  }
}

}  // namespace
}  // namespace quorv
