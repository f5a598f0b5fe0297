#ifndef QUORV_LABEL_POOL_H_
#define QUORV_LABEL_POOL_H_

// Workers that put labels (put_label) while the run reads on: the labels
// are handed in in entry order and go out in batches, each batch to one
// worker, which puts its labels in their order. A worker that runs short
// of memory gives the rest of its batch back and ends; once none is left,
// the thread that waits for a label puts the batches itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"
#include "label_rules.h"
#include "menu.h"
#include "report.h"

namespace quorv {

// One label to put, and what became of it.
struct LabelJob {
  long number = 0;  // Its place among the labels handed in, from 0.
  std::string path;
  std::string contents;
  FileId menu;  // The menu file being read, which is never written.
  // Set by its worker before `done`:
  WriteStatus status;
  // What it threw on the run's own thread, or another fault of a worker.
  std::exception_ptr failure;
  std::atomic<bool> done{false};
};

class LabelPool {
 public:
  // What puts one label: sets the job's `status`, with the
  // worker's own guard, calling `wait_turn` before it acts on a file that
  // labels put by other workers may lead to as well. Called from several
  // threads at once.
  using Put = std::function<void(LabelJob& job, MenuFileGuard& guard,
                                 const std::function<void()>& wait_turn)>;

  // Starts up to `workers` threads that put labels with `put`; fewer where
  // the host refuses more (see workers()).
  LabelPool(Put put, int workers, std::size_t batch);
  // Waits for the labels under way, drops the batches no worker took, and
  // ends the workers.
  ~LabelPool();
  LabelPool(const LabelPool&) = delete;
  LabelPool& operator=(const LabelPool&) = delete;

  // The workers started (they may have ended since).
  int workers() const { return static_cast<int>(threads_.size()); }
  // Takes the next label; it goes out with its batch, once that is full
  // or sent.
  LabelJob& add(std::string path, std::string contents, const FileId& menu);
  // Sends the batch being filled.
  void send();
  // The labels handed in and not yet forgotten, the oldest first.
  bool empty() const { return jobs_.empty(); }
  std::size_t size() const { return jobs_.size(); }
  LabelJob& oldest() { return jobs_.front(); }
  // Forgets the oldest label, which is done.
  void forget_oldest();
  // Sends what is being filled and waits until `job` is done (and every
  // label before it).
  void wait(const LabelJob& job);
  // Sends what is being filled and waits until every label is done.
  void wait_all();
  // As wait(job), but for `at_most` only, unless it puts a batch itself:
  // a signal wakes no waiter.
  void wait_a_while(const LabelJob& job, std::chrono::milliseconds at_most);
  // For a run asked to stop: takes back the labels no worker took, and
  // waits for those under way. The number of the first one taken back:
  // every label below it is done, and none from it on is ever put.
  long stop();

 private:
  void work();
  // Puts `job` on this thread, as `guard` knows the menus.
  void put(LabelJob& job, MenuFileGuard& guard);
  void finish(LabelJob& job);
  // With `lock` held, by a thread that waits until every label below
  // `needed` is done: once a worker has ended, and none is free to take
  // the first batch waiting and it is one of those, this thread puts it
  // and holds `lock` again. False when it put none.
  bool put_batch_here(std::unique_lock<std::mutex>& lock, long needed);
  // For a label with other names: waits until every earlier one is done,
  // so that the last entry's text is what the file keeps.
  void wait_for_earlier(long number);
  // Waits on `done_` until `done` says so, counted among its waiters; it
  // says so once the labels below `needed` are done, or before.
  template <class Done>
  void wait_until(std::unique_lock<std::mutex>& lock, long needed, Done done);

  const Put put_;
  const std::size_t batch_;
  std::mutex mutex_;
  std::condition_variable work_;  // A batch, or the end.
  std::condition_variable done_;  // A label done, for whoever waits.
  std::deque<LabelJob> jobs_;     // Its shape changes under `mutex_`.
  long first_ = 0;                // The number of jobs_.front().
  long next_ = 0;                 // Of the next label handed in.
  long sent_ = 0;                 // Labels below it went out.
  long done_below_ = 0;           // Every label below it is done.
  std::deque<std::pair<long, long>> batches_;  // Waiting for a worker.
  int waiting_ = 0;                            // Threads on `done_`.
  int live_ = 0;                               // Workers not ended,
  int idle_ = 0;  // of which these wait for a batch.
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Labels handed to workers while the menus are read on. What the run says
// and records waits on a tape behind the first label not yet done, and
// goes out in the order one worker would have given it. Labels that may be
// one file are put one after the other, in entry order: one name as a
// file system may fold it (one_file_key) waits for the label before it of
// that name, a label that must be put alone (one that may lead elsewhere,
// or may be a short name: kAnyName) waits for every label before it and
// is waited for, and a file with other names waits for every label before
// it (put_label). A menu that is the name of a label not yet done waits
// for it.
class LabelPipeline {
 public:
  struct Work {
    LabelPool::Put put;  // Puts one label, on a worker.
    // Whether the label `path` must be put alone.
    std::function<bool(const std::string& path)> alone;
    // Says and counts what became of a label, in its turn; true when it
    // was (or would be) written.
    std::function<bool(const LabelJob& job)> tell;
  };

  // With up to `workers` workers, whose words go on the tape of `out` and
  // `err` (if given) while they work.
  LabelPipeline(Work work, int workers, Report& out, Report* err);
  ~LabelPipeline();
  LabelPipeline(const LabelPipeline&) = delete;
  LabelPipeline& operator=(const LabelPipeline&) = delete;

  // Whether any worker started: without one, the run puts its labels
  // itself.
  bool working() const { return pool_.workers() > 0; }
  // Every label told of was written.
  bool ok() const { return ok_; }

  // Hands the label `name` out; its outcome is told later.
  void put(std::string name, std::string contents, const FileId& menu);
  // Before the menu `path` is read: the label of its name is done.
  void before_menu(const std::string& path);
  // What the run does at this point of the report, in its turn.
  void in_turn(std::function<void()> call);
  // Says what is left once the menus are read, waiting for the labels out;
  // a request to stop that comes meanwhile stops the run as stop() does.
  void finish();

 private:
  // For a run asked to stop: the labels no worker took are not put, and
  // the report ends with the words of the last label put. The oldest label
  // out is put all the same: its report line may be out already.
  void stop();
  // Says what is on the tape up to the first label not yet done, or with
  // `all`, waits for every label and says everything; with `until` (not
  // -1) it ends after the words of the label numbered just below it.
  void tell(bool all, long until = -1);
  void mark(LabelJob& job, std::string key);

  static constexpr std::size_t kBatch = 16;
  static constexpr std::size_t kHeldBytes = 1 << 20;

  Work work_;
  Report& out_;
  Report* err_;
  LabelPool pool_;
  Tape tape_;
  const std::size_t window_;               // Labels handed out at most.
  std::map<std::string, LabelJob*> keys_;  // The last label of each key.
  std::size_t held_ = 0;  // Bytes of the labels' texts handed out.
  bool ok_ = true;
};

}  // namespace quorv

#endif  // QUORV_LABEL_POOL_H_
