#include "label_pool.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

#include "process.h"

namespace quorv {

FilesOut::FilesOut(std::size_t labels) {
  std::size_t capacity = 64;
  while (capacity < labels * 4) capacity *= 2;
  slots_.resize(capacity);
}

namespace {

std::size_t hash_of(const FileId& id) {
  std::uint64_t mixed = id.index * 0x9E3779B97F4A7C15ull ^ id.device;
  mixed ^= mixed >> 29;
  return mixed;
}

}  // namespace

FilesOut::Slot* FilesOut::find(const FileId& id) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash_of(id) & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (!slot.used) return nullptr;
    if (slot.id == id) return &slot;
  }
}

FilesOut::Slot& FilesOut::at(const FileId& id, long done_below) {
  if (Slot* slot = find(id)) return *slot;
  if (used_ * 2 >= slots_.size()) {
    rebuild(slots_.size(), done_below);
    // Mostly files of labels out: more of them than were thought of.
    if (used_ * 2 >= slots_.size()) rebuild(slots_.size() * 2, done_below);
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash_of(id) & mask;
  while (slots_[at].used) at = (at + 1) & mask;
  slots_[at] = Slot();
  slots_[at].id = id;
  slots_[at].used = true;
  ++used_;
  return slots_[at];
}

void FilesOut::rebuild(std::size_t capacity, long done_below) {
  std::vector<Slot> old(capacity);
  old.swap(slots_);
  used_ = 0;
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.used || (slot.out == 0 && slot.keep_until <= done_below)) {
      continue;
    }
    std::size_t at = hash_of(slot.id) & mask;
    while (slots_[at].used) at = (at + 1) & mask;
    slots_[at] = slot;
    ++used_;
  }
}

LabelPool::LabelPool(Begin begin, End end, int workers, std::size_t batch,
                     std::size_t window, const bool* ordered_naming)
    : begin_(std::move(begin)),
      end_(std::move(end)),
      batch_(batch),
      ordered_naming_(ordered_naming),
      ring_(window + batch),
      files_(window) {
  flagged_.reserve(64);
  for (int i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
      const std::lock_guard<std::mutex> lock(mutex_);
      ++live_;
    } catch (const std::system_error&) {
      break;  // No more threads to be had: the ones there are will do.
    }
  }
}

LabelPool::~LabelPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    batches_.clear();
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

LabelJob& LabelPool::add(std::string path, std::string contents,
                         const FileId& menu) {
  // The place was a label's that is forgotten: told, and long done.
  const long number = next_.load(std::memory_order_relaxed);
  LabelJob& job = this->job(number);
  job.number = number;
  job.path = std::move(path);
  job.contents = std::move(contents);
  job.menu = menu;
  job.status = WriteStatus();
  job.failure = nullptr;
  job.done.store(false, std::memory_order_relaxed);
  job.pending = PendingLabel();
  job.begun = job.known = job.flagged = job.counted = job.published = false;
  job.id = FileId();
  job.stamp = 0;
  next_.store(number + 1, std::memory_order_release);
  if (static_cast<std::size_t>(number + 1 - sent_) >= batch_) send();
  return job;
}

void LabelPool::send() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const long next = next_.load(std::memory_order_relaxed);
    if (next == sent_) return;
    batches_.emplace_back(sent_, next);
    sent_ = next;
  }
  work_.notify_one();
}

void LabelPool::forget_oldest() {
  LabelJob& oldest = job(first_);
  oldest.pending = PendingLabel();
  oldest.contents = std::string();  // Its memory back, while the place waits.
  ++first_;
}

namespace {

// This thread puts a batch of labels for a pool whose worker ended: within
// one of its labels (a wait for earlier ones) it takes no other.
thread_local bool putting_batch = false;

}  // namespace

template <class Done>
void LabelPool::wait_until(std::unique_lock<std::mutex>& lock, long needed,
                           Done done) {
  ++waiting_;
  while (!done()) {
    if (!put_batch_here(lock, needed)) done_.wait(lock);
  }
  --waiting_;
}

bool LabelPool::put_batch_here(std::unique_lock<std::mutex>& lock,
                               long needed) {
  if (putting_batch || batches_.empty() || batches_.front().first >= needed ||
      live_ == workers() || (live_ > 0 && idle_ > 0)) {
    return false;
  }
  const auto [from, to] = batches_.front();
  batches_.pop_front();
  std::vector<LabelJob*> batch;
  for (long number = from; number < to; ++number) {
    batch.push_back(&job(number));
  }
  putting_batch = true;
  lock.unlock();
  MenuFileGuard guard;
  try {
    put_batch(batch, guard, false);
  } catch (...) {
    // Short of memory even here: the run ends, with its own words.
    putting_batch = false;
    lock.lock();
    throw;
  }
  putting_batch = false;
  lock.lock();
  return true;
}

void LabelPool::wait(const LabelJob& job) {
  if (job.done.load(std::memory_order_acquire) &&
      done_below_.load(std::memory_order_acquire) > job.number) {
    return;
  }
  send();
  std::unique_lock<std::mutex> lock(mutex_);
  wait_until(lock, job.number + 1, [&] {
    return done_below_.load(std::memory_order_relaxed) > job.number;
  });
}

void LabelPool::wait_a_while(const LabelJob& job,
                             std::chrono::milliseconds at_most) {
  if (done_below_.load(std::memory_order_acquire) > job.number) return;
  send();
  std::unique_lock<std::mutex> lock(mutex_);
  const long needed = job.number + 1;
  if (put_batch_here(lock, needed)) return;
  ++waiting_;
  done_.wait_for(lock, at_most, [&] {
    return done_below_.load(std::memory_order_relaxed) > job.number ||
           (live_ < workers() && idle_ == 0 && !batches_.empty());
  });
  --waiting_;
}

void LabelPool::wait_all() {
  send();
  std::unique_lock<std::mutex> lock(mutex_);
  const long next = next_.load(std::memory_order_relaxed);
  wait_until(lock, next, [&] {
    return done_below_.load(std::memory_order_relaxed) == next;
  });
}

long LabelPool::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Batches are taken in their order: the first one left is the first label
  // no worker has, and the batch being filled comes after it.
  const long first = !batches_.empty() ? batches_.front().first : sent_;
  batches_.clear();
  sent_ = next_.load(std::memory_order_relaxed);
  wait_until(lock, first, [&] {
    return done_below_.load(std::memory_order_relaxed) >= first;
  });
  return first;
}

// What a label asks of the pool between its look and its act.
class LabelPool::Turn final : public LabelTurn {
 public:
  Turn(LabelPool& pool, std::vector<LabelJob*>& batch, std::size_t* published,
       std::size_t at)
      : pool_(pool),
        batch_(batch),
        published_(published),
        at_(at),
        job_(*batch[at]) {}

  void before_naming() override {
    if (!*pool_.ordered_naming_) return;
    if (!earlier_known()) {
      std::unique_lock<std::mutex> lock(pool_.mutex_);
      wait_for([&] { return earlier_known(); }, lock);
    }
    job_.stamp = pool_.stamp_.load(std::memory_order_acquire);
  }

  void looked_again(const FileId& id) override {
    const std::lock_guard<std::mutex> lock(pool_.mutex_);
    pool_.count(job_, id);
    pool_.make_known(job_);
  }

  bool before_act() override {
    // Where names do not fold, two labels are one file only by one name
    // (which the pipeline orders) or by links (put alone): no label waits
    // for the looks of earlier ones.
    const bool ordered = *pool_.ordered_naming_;
    if ((!ordered || earlier_known()) &&
        pool_.flagged_out_.load(std::memory_order_acquire) == 0) {
      return false;
    }
    std::unique_lock<std::mutex> lock(pool_.mutex_);
    wait_for(
        [&] {
          return (!ordered || earlier_known()) &&
                 !pool_.flagged_below(job_.number);
        },
        lock);
    if (!job_.flagged) return false;
    wait_for(
        [&] {
          return pool_.done_below_.load(std::memory_order_relaxed) >=
                 job_.number;
        },
        lock);
    job_.stamp = pool_.stamp_.load(std::memory_order_relaxed);
    return true;
  }

 private:
  // Whether every label before this one has its file known.
  bool earlier_known() const {
    return pool_.known_below_.load(std::memory_order_acquire) >= job_.number;
  }

  // Waits until `ready`, once this batch's labels done so far are known to
  // be done: every wait is for earlier labels, so none waits in a circle.
  template <class Ready>
  void wait_for(Ready ready, std::unique_lock<std::mutex>& lock) {
    if (ready()) return;
    pool_.publish(batch_, published_, at_);
    ++pool_.turn_waiters_;
    while (!ready()) {
      pool_.turn_need_ = std::min(pool_.turn_need_, job_.number);
      pool_.turns_.wait(lock);
    }
    --pool_.turn_waiters_;
  }

  LabelPool& pool_;
  std::vector<LabelJob*>& batch_;
  std::size_t* published_;  // The batch's labels below it are done.
  std::size_t at_;
  LabelJob& job_;
};

bool LabelPool::flagged_below(long number) const {
  if (flagged_out_.load(std::memory_order_relaxed) == 0) return false;
  for (const long flagged : flagged_) {
    if (flagged < number) return true;
  }
  return false;
}

void LabelPool::count(LabelJob& job, const FileId& id) {
  if (job.counted) {
    if (job.id == id) return;
    if (FilesOut::Slot* slot = files_.find(job.id)) --slot->out;
    job.counted = false;
  }
  if (id == FileId{}) return;
  const auto flag = [&](LabelJob& flagged) {
    if (flagged.flagged) return;
    flagged.flagged = true;
    flagged_.push_back(flagged.number);
    flagged_out_.fetch_add(1, std::memory_order_release);
  };
  FilesOut::Slot& slot =
      files_.at(id, done_below_.load(std::memory_order_relaxed));
  // A label not yet done is never forgotten, so its place is its own.
  if (slot.out > 0 && slot.last != job.number &&
      slot.last >= done_below_.load(std::memory_order_relaxed)) {
    LabelJob& last = this->job(slot.last);
    if (!last.published) flag(last);
  }
  if (slot.out > 0 || slot.finished > job.stamp) flag(job);
  ++slot.out;
  slot.last = job.number;
  job.id = id;
  job.counted = true;
}

void LabelPool::make_known(LabelJob& job) {
  if (job.known) return;
  job.known = true;
  long known = known_below_.load(std::memory_order_relaxed);
  if (known != job.number) return;
  const long next = next_.load(std::memory_order_acquire);
  while (known < next && this->job(known).known) {
    ++known;
  }
  known_below_.store(known, std::memory_order_release);
  // Once for the first waiter that may go on, not for each label.
  if (turn_waiters_ > 0 && known >= turn_need_) {
    turn_need_ = kNoNeed;
    turns_.notify_all();
  }
}

void LabelPool::publish(std::vector<LabelJob*>& batch, std::size_t* from,
                        std::size_t upto) {
  // Those before `*from` may be forgotten, their places taken.
  if (*from >= upto) return;
  const long stamp = stamp_.load(std::memory_order_relaxed) + 1;
  const long next = next_.load(std::memory_order_acquire);
  for (std::size_t at = *from; at < upto; ++at) {
    LabelJob& job = *batch[at];
    job.published = true;
    make_known(job);
    if (job.counted) {
      if (FilesOut::Slot* slot = files_.find(job.id)) {
        --slot->out;
        slot->finished = stamp;
        slot->keep_until = next;
      }
    }
    if (job.flagged) {
      flagged_.erase(std::find(flagged_.begin(), flagged_.end(), job.number));
      flagged_out_.fetch_sub(1, std::memory_order_release);
    }
    // The last of it this thread touches: once told, its place is taken.
    job.done.store(true, std::memory_order_release);
  }
  *from = upto;
  stamp_.store(stamp, std::memory_order_release);
  long done = done_below_.load(std::memory_order_relaxed);
  while (done < next && this->job(done).published) ++done;
  done_below_.store(done, std::memory_order_release);
  if (waiting_ > 0) done_.notify_all();
  if (turn_waiters_ > 0) {
    turn_need_ = kNoNeed;
    turns_.notify_all();
  }
}

void LabelPool::give_back(std::vector<LabelJob*>& batch, std::size_t* published,
                          std::size_t at) {
  for (std::size_t i = at; i < batch.size(); ++i) {
    batch[i]->pending = PendingLabel();
    batch[i]->begun = false;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    publish(batch, published, at);
    batches_.emplace_front(batch[at]->number, batch.back()->number + 1);
    --live_;
  }
  work_.notify_one();
  done_.notify_all();
}

bool LabelPool::put_batch(std::vector<LabelJob*>& batch, MenuFileGuard& guard,
                          bool give) {
  long stamp = stamp_.load(std::memory_order_acquire);
  for (std::size_t at = 0; at < batch.size(); ++at) {
    LabelJob& job = *batch[at];
    if (job.begun) continue;
    try {
      job.stamp = stamp;
      begin_(job, guard);
    } catch (const std::bad_alloc&) {
      if (!give) throw;
      // Every label is whole or untouched: the batch goes back, first in
      // line, and this worker's memory with it.
      std::size_t none = 0;
      give_back(batch, &none, 0);
      return false;
    } catch (...) {
      job.failure = std::current_exception();
    }
    job.begun = true;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (LabelJob* job : batch) {
      if (job->failure || job->pending.known() || !*ordered_naming_) {
        count(*job, job->pending.seen.id);
        make_known(*job);
      }
    }
  }
  std::size_t published = 0;
  for (std::size_t at = 0; at < batch.size(); ++at) {
    LabelJob& job = *batch[at];
    if (!job.failure) {
      Turn turn(*this, batch, &published, at);
      try {
        end_(job, guard, turn);
      } catch (const std::bad_alloc&) {
        if (!give) throw;
        give_back(batch, &published, at);
        return false;
      } catch (...) {
        job.failure = std::current_exception();
      }
    }
    job.pending = PendingLabel();  // Its file closed, or its new one gone.
    bool alone = job.flagged;
    if (!job.known || alone) {
      const std::lock_guard<std::mutex> lock(mutex_);
      make_known(job);
      // Later labels wait for a flagged one: they hear at once.
      if (alone) publish(batch, &published, at + 1);
    }
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  publish(batch, &published, batch.size());
  return true;
}

void LabelPool::work() {
  MenuFileGuard guard;  // Its own: a guard learns as it reads.
  std::vector<LabelJob*> batch;
  try {
    batch.reserve(batch_);  // A batch holds at most that many.
  } catch (const std::bad_alloc&) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --live_;
    }
    done_.notify_all();
    return;
  }
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      work_.wait(lock, [&] { return closing_ || !batches_.empty(); });
      --idle_;
      if (batches_.empty()) {
        --live_;
        return;
      }
      const auto [from, to] = batches_.front();
      batches_.pop_front();
      batch.clear();
      for (long number = from; number < to; ++number) {
        batch.push_back(&job(number));
      }
    }
    if (!put_batch(batch, guard, true)) return;
  }
}

LabelPipeline::LabelPipeline(Work work, int workers, Report& out, Report* err)
    : work_(std::move(work)),
      out_(out),
      err_(err),
      pool_(work_.begin, work_.end, workers, kBatch,
            kBatch * 4 * static_cast<std::size_t>(workers),
            work_.ordered_naming),
      tape_(kHeldBytes, [this] { tell(true); }),
      window_(kBatch * 4 * static_cast<std::size_t>(workers)) {
  if (!working()) return;
  std::size_t slots = 64;
  while (slots < window_ * 4) slots *= 2;
  names_.resize(slots, {0, -1});
  out_.set_tape(&tape_);
  if (err_ != nullptr) err_->set_tape(&tape_);
}

LabelPipeline::~LabelPipeline() {
  out_.set_tape(nullptr);
  if (err_ != nullptr) err_->set_tape(nullptr);
}

void LabelPipeline::put(std::string name, std::string contents,
                        const FileId& menu) {
  const bool alone = work_.alone(name);
  std::pair<std::size_t, long>& last =
      name_slot(std::hash<std::string_view>()(name));
  if (alone) {
    pool_.wait_all();
  } else if (const LabelJob* before = pool_.find(last.second)) {
    pool_.wait(*before);
  }
  LabelJob& job = pool_.add(std::move(name), std::move(contents), menu);
  last.second = job.number;
  mark(job);
  if (alone) pool_.wait(job);
  tell(false);
  while (pool_.size() >= window_ || held_ > kHeldBytes) {
    pool_.wait(pool_.oldest());
    tell(false);
  }
}

std::pair<std::size_t, long>& LabelPipeline::name_slot(std::size_t hash) {
  const std::size_t mask = names_.size() - 1;
  std::size_t at = hash & mask;
  for (; names_[at].second >= 0; at = (at + 1) & mask) {
    if (names_[at].first == hash) return names_[at];
  }
  if (++names_used_ * 2 > names_.size()) {
    // Only the names of labels not yet told are wanted.
    std::vector<std::pair<std::size_t, long>> old(names_.size(), {0, -1});
    old.swap(names_);
    names_used_ = 0;
    for (const auto& slot : old) {
      if (slot.second < 0 || pool_.find(slot.second) == nullptr) continue;
      std::size_t to = slot.first & mask;
      while (names_[to].second >= 0) to = (to + 1) & mask;
      names_[to] = slot;
      ++names_used_;
    }
    return name_slot(hash);
  }
  names_[at].first = hash;
  return names_[at];
}

void LabelPipeline::drain() {
  pool_.wait_all();
  tell(false);
}

void LabelPipeline::in_turn(std::function<void()> call) {
  if (!tape_.recording()) {
    call();
    return;
  }
  Tape::Item item;
  item.call = std::move(call);
  tape_.add(std::move(item));
}

void LabelPipeline::finish() {
  while (!pool_.empty()) {
    if (interruption() != 0) {
      stop();
      return;
    }
    pool_.wait_a_while(pool_.oldest(), std::chrono::milliseconds(20));
    tell(false);
  }
  tell(true);
}

void LabelPipeline::stop() {
  if (pool_.empty()) return;
  pool_.wait(pool_.oldest());
  tell(true, pool_.stop());
  tape_.clear();
  tape_.record(false);
}

void LabelPipeline::tell(bool all, long until) {
  tape_.record(false);
  while (!tape_.empty()) {
    Tape::Item& item = tape_.front();
    if (item.mark >= 0) {
      if (until >= 0 && item.mark >= until) break;
      LabelJob& job = pool_.oldest();
      if (!job.done.load(std::memory_order_acquire)) {
        if (!all) break;
        pool_.wait(job);
      }
      if (job.failure) std::rethrow_exception(job.failure);
      ok_ = work_.tell(job) && ok_;
      held_ -= job.contents.size();
      const long number = job.number;
      pool_.forget_oldest();
      if (until >= 0 && number + 1 >= until) {
        tape_.pop();
        break;
      }
    } else if (item.call) {
      item.call();
    } else {
      Tape::play(item);
    }
    tape_.pop();
  }
  tape_.record(!tape_.empty());
}

void LabelPipeline::mark(LabelJob& job) {
  held_ += job.contents.size();
  Tape::Item item;
  item.mark = job.number;
  tape_.add(std::move(item));
  tape_.record(true);
}

}  // namespace quorv
