#include "label_pool.h"

#include <new>
#include <system_error>

#include "path.h"
#include "process.h"

namespace quorv {

LabelPool::LabelPool(Put put, int workers, std::size_t batch)
    : put_(std::move(put)), batch_(batch) {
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
  LabelJob* job;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job = &jobs_.emplace_back();
    job->number = next_++;
  }
  job->path = std::move(path);
  job->contents = std::move(contents);
  job->menu = menu;
  if (static_cast<std::size_t>(next_ - sent_) >= batch_) send();
  return *job;
}

void LabelPool::send() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (next_ == sent_) return;
    batches_.emplace_back(sent_, next_);
    sent_ = next_;
  }
  work_.notify_one();
}

void LabelPool::forget_oldest() {
  const std::lock_guard<std::mutex> lock(mutex_);
  jobs_.pop_front();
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
    batch.push_back(&jobs_[static_cast<std::size_t>(number - first_)]);
  }
  putting_batch = true;
  lock.unlock();
  MenuFileGuard guard;
  try {
    for (LabelJob* job : batch) {
      put(*job, guard);
      finish(*job);
    }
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
  if (job.done.load(std::memory_order_acquire)) return;
  send();
  std::unique_lock<std::mutex> lock(mutex_);
  wait_until(lock, job.number + 1,
             [&] { return job.done.load(std::memory_order_acquire); });
}

void LabelPool::wait_a_while(const LabelJob& job,
                             std::chrono::milliseconds at_most) {
  if (job.done.load(std::memory_order_acquire)) return;
  send();
  std::unique_lock<std::mutex> lock(mutex_);
  const long needed = job.number + 1;
  if (put_batch_here(lock, needed)) return;
  ++waiting_;
  done_.wait_for(lock, at_most, [&] {
    return job.done.load(std::memory_order_acquire) ||
           (live_ < workers() && idle_ == 0 && !batches_.empty());
  });
  --waiting_;
}

void LabelPool::wait_all() {
  send();
  std::unique_lock<std::mutex> lock(mutex_);
  wait_until(lock, next_, [&] { return done_below_ == next_; });
}

long LabelPool::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Batches are taken in their order: the first one left is the first label
  // no worker has, and the batch being filled comes after it.
  const long first = !batches_.empty() ? batches_.front().first : sent_;
  batches_.clear();
  sent_ = next_;
  wait_until(lock, first, [&] { return done_below_ >= first; });
  return first;
}

void LabelPool::wait_for_earlier(long number) {
  std::unique_lock<std::mutex> lock(mutex_);
  wait_until(lock, number, [&] { return done_below_ >= number; });
}

void LabelPool::finish(LabelJob& job) {
  const std::lock_guard<std::mutex> lock(mutex_);
  job.done.store(true, std::memory_order_release);
  while (done_below_ < next_ &&
         jobs_[static_cast<std::size_t>(done_below_ - first_)].done.load(
             std::memory_order_relaxed)) {
    ++done_below_;
  }
  if (waiting_ > 0) done_.notify_all();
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
        batch.push_back(&jobs_[static_cast<std::size_t>(number - first_)]);
      }
    }
    for (std::size_t at = 0; at < batch.size(); ++at) {
      LabelJob& job = *batch[at];
      try {
        put(job, guard);
      } catch (const std::bad_alloc&) {
        // Every label is whole or untouched: this one and the rest of the
        // batch go back, first in line, and this worker's memory with it.
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          batches_.emplace_front(job.number, batch.back()->number + 1);
          --live_;
        }
        work_.notify_one();
        done_.notify_all();
        return;
      } catch (...) {
        job.failure = std::current_exception();
      }
      finish(job);
    }
  }
}

void LabelPool::put(LabelJob& job, MenuFileGuard& guard) {
  const long number = job.number;
  put_(job, guard, [this, number] { wait_for_earlier(number); });
}

LabelPipeline::LabelPipeline(Work work, int workers, Report& out, Report* err)
    : work_(std::move(work)),
      out_(out),
      err_(err),
      pool_(work_.put, workers, kBatch),
      tape_(kHeldBytes, [this] { tell(true); }),
      window_(kBatch * 4 * static_cast<std::size_t>(workers)) {
  if (!working()) return;
  out_.set_tape(&tape_);
  if (err_ != nullptr) err_->set_tape(&tape_);
}

LabelPipeline::~LabelPipeline() {
  out_.set_tape(nullptr);
  if (err_ != nullptr) err_->set_tape(nullptr);
}

void LabelPipeline::put(std::string name, std::string contents,
                        const FileId& menu) {
  std::string key = one_file_key(split_path(name).name);
  const bool alone = key == kAnyName || work_.alone(name);
  if (alone) {
    pool_.wait_all();
  } else if (const auto before = keys_.find(key); before != keys_.end()) {
    pool_.wait(*before->second);
  }
  LabelJob& job = pool_.add(std::move(name), std::move(contents), menu);
  mark(job, std::move(key));
  if (alone) pool_.wait(job);
  tell(false);
  while (pool_.size() >= window_ || held_ > kHeldBytes) {
    pool_.wait(pool_.oldest());
    tell(false);
  }
}

void LabelPipeline::before_menu(const std::string& path) {
  const auto label = keys_.find(one_file_key(split_path(path).name));
  if (label != keys_.end()) pool_.wait(*label->second);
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
      const auto key = keys_.find(item.bytes);
      if (key != keys_.end() && key->second == &job) keys_.erase(key);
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

void LabelPipeline::mark(LabelJob& job, std::string key) {
  held_ += job.contents.size();
  keys_[key] = &job;
  Tape::Item item;
  item.mark = job.number;
  item.bytes = std::move(key);  // To forget it by, once told.
  tape_.add(std::move(item));
  tape_.record(true);
}

}  // namespace quorv
