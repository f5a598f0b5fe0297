#ifndef QUORV_LABEL_POOL_H_
#define QUORV_LABEL_POOL_H_

// Workers that put labels while the run reads on: the labels are handed
// in in entry order and go out in batches, each batch to one worker, which
// looks at all its labels first and then acts on them in their order. A
// worker that runs short of memory gives the rest of its batch back and
// ends; once none is left, the thread that waits for a label puts the
// batches itself.
//
// Labels that are one file are put in entry order, by what the file is:
// a label acts once every earlier label's file is known (from its look, or
// from its name given to a new file, which new files get in entry order),
// and where an earlier label still out is, or was since the look, the same
// file (device and inode; Windows: volume and file index), it waits for
// every earlier label and looks again, and every later label waits for it.
// Two names that a file system takes for one file are then one file to the
// run, whatever the file system folds, without a table of foldings.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files.h"
#include "label_put.h"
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
  // Between its look and its act, on the worker that has it:
  PendingLabel pending;
  bool begun = false;
  // Under the pool's lock: its file is known; it waits for every earlier
  // label and every later one waits for it; its file's identity is among
  // those of the labels out; it is done as the pool knows.
  bool known = false;
  bool flagged = false;
  bool counted = false;
  bool published = false;
  FileId id;
  long stamp = 0;  // The labels published as done before it looked.
};

// The files of the labels out, and of labels done lately, by identity: how
// many labels out are each, the last label counted, and when the last one
// of them was done. Open addressing, so that no label costs an allocation.
class FilesOut {
 public:
  struct Slot {
    FileId id;
    int out = 0;
    long last = -1;
    long finished = -1;    // The stamp published with it, or -1.
    long keep_until = -1;  // Forgotten once every label below it is done.
    bool used = false;
  };
  explicit FilesOut(std::size_t labels);
  // The slot of `id`, made where there is none; every label below
  // `done_below` is done, which lets the slots no label needs go.
  Slot& at(const FileId& id, long done_below);
  Slot* find(const FileId& id);

 private:
  void rebuild(std::size_t capacity, long done_below);
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

class LabelPool {
 public:
  // What puts one label, in two steps (begin_label and end_label): the
  // look, and the act, which sets the job's `status` in the order `turn`
  // keeps; each with the worker's own guard. Called from several threads
  // at once.
  using Begin = std::function<void(LabelJob& job, MenuFileGuard& guard)>;
  using End =
      std::function<void(LabelJob& job, MenuFileGuard& guard, LabelTurn& turn)>;

  // Starts up to `workers` threads that put labels with `begin` and
  // `end`; fewer where the host refuses more (see workers()). At most
  // `window` labels are out at once. Where `*ordered_naming` (as it is once
  // labels come: the run knows its folder by then), new files take their
  // names in entry order: where two names unlike each other may be one
  // file.
  LabelPool(Begin begin, End end, int workers, std::size_t batch,
            std::size_t window, const bool* ordered_naming);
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
  bool empty() const { return first_ == next_.load(); }
  std::size_t size() const {
    return static_cast<std::size_t>(next_.load() - first_);
  }
  LabelJob& oldest() { return job(first_); }
  // Forgets the oldest label, which is done.
  void forget_oldest();
  // The label numbered `number`, while it is not forgotten.
  LabelJob* find(long number) {
    if (number < first_ || number >= next_.load()) return nullptr;
    return &job(number);
  }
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
  class Turn;

  void work();
  // Puts the labels of `batch` here: looks at each, then acts on each.
  // Short of memory, with `give_back`, the labels not done go back first
  // in line and it returns false; without it, it throws.
  bool put_batch(std::vector<LabelJob*>& batch, MenuFileGuard& guard,
                 bool give_back);
  // With `lock` held: counts `job`'s file `id`, flagging it (and the last
  // label out of that file) where another label out is that file or one
  // was done since it looked; then `job` is known.
  void count(LabelJob& job, const FileId& id);
  void make_known(LabelJob& job);
  // With `lock` held: the labels of `batch` from `*from` up to `upto`
  // are done; `*from` is then `upto`.
  void publish(std::vector<LabelJob*>& batch, std::size_t* from,
               std::size_t upto);
  // Gives the labels of `batch` from `at` back, unbegun, first in line,
  // once those from `*published` up to it are done.
  void give_back(std::vector<LabelJob*>& batch, std::size_t* published,
                 std::size_t at);
  // The labels below `number` that are known, and whether one flagged is
  // out below it; with `lock` held.
  bool flagged_below(long number) const;
  // With `lock` held, by a thread that waits until every label below
  // `needed` is done: once a worker has ended, and none is free to take
  // the first batch waiting and it is one of those, this thread puts it
  // and holds `lock` again. False when it put none.
  bool put_batch_here(std::unique_lock<std::mutex>& lock, long needed);
  // Waits on `done_` until `done` says so, counted among its waiters; it
  // says so once the labels below `needed` are done, or before.
  template <class Done>
  void wait_until(std::unique_lock<std::mutex>& lock, long needed, Done done);

  const Begin begin_;
  const End end_;
  const std::size_t batch_;
  const bool* const ordered_naming_;
  std::mutex mutex_;
  std::condition_variable work_;   // A batch, or the end.
  std::condition_variable done_;   // A label done, for whoever waits.
  std::condition_variable turns_;  // A label known or done, for a worker.
  // The labels handed in and not forgotten, each in its place of a ring
  // that holds as many as may be out: the run's thread fills a place, and
  // a worker finds its labels there by their numbers, with no lock.
  LabelJob& job(long number) {
    return ring_[static_cast<std::size_t>(number) % ring_.size()];
  }
  std::vector<LabelJob> ring_;
  long first_ = 0;                    // The oldest label not forgotten.
  std::atomic<long> next_{0};         // The next label handed in.
  long sent_ = 0;                     // Labels below it went out.
  std::atomic<long> done_below_{0};   // Every label below it is done,
  std::atomic<long> known_below_{0};  // and its file is known.
  std::atomic<long> stamp_{0};        // Publications of labels done.
  std::atomic<int> flagged_out_{0};   // Labels flagged and not done,
  std::vector<long> flagged_;         // these.
  int turn_waiters_ = 0;              // Workers on `turns_`,
  static constexpr long kNoNeed = std::numeric_limits<long>::max();
  long turn_need_ = kNoNeed;  // the first of which waits for this label.
  FilesOut files_;
  std::deque<std::pair<long, long>> batches_;  // Waiting for a worker.
  int waiting_ = 0;                            // Threads on `done_`.
  int live_ = 0;                               // Workers not ended,
  int idle_ = 0;  // of which these wait for a batch.
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Labels handed to workers while the menus are read on. What the run says
// and records waits on a tape behind the first label not yet done, and
// goes out in the order one worker would have given it. A label that must
// be put alone (one that may lead elsewhere) waits for every label before
// it and is waited for; labels that are one file keep their order in the
// pool.
class LabelPipeline {
 public:
  struct Work {
    LabelPool::Begin begin;  // Puts one label, on a worker.
    LabelPool::End end;
    const bool* ordered_naming = nullptr;  // As LabelPool's.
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
  // Waits until every label handed out is done: before a menu is read
  // that may be one of them.
  void drain();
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
  void mark(LabelJob& job);
  // The slot of the name hashed `hash` in names_.
  std::pair<std::size_t, long>& name_slot(std::size_t hash);

  static constexpr std::size_t kBatch = 16;
  static constexpr std::size_t kHeldBytes = 1 << 20;

  Work work_;
  Report& out_;
  Report* err_;
  LabelPool pool_;
  Tape tape_;
  const std::size_t window_;  // Labels handed out at most.
  std::size_t held_ = 0;      // Bytes of the labels' texts handed out.
  // The last label handed out of each name, by a hash of the name (one
  // shared by two names only makes one wait for the other): a name is one
  // file, and its labels are put one after the other.
  std::vector<std::pair<std::size_t, long>> names_;
  std::size_t names_used_ = 0;
  bool ok_ = true;
};

}  // namespace quorv

#endif  // QUORV_LABEL_POOL_H_
