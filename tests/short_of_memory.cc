// Loaded into quorv by the end-to-end tests (LD_PRELOAD): operator new
// fails on the threads other than the main one, as many times in all as
// QUORV_TEST_NEW_FAILS says, so that a run short of memory on its workers
// can be seen to go on with fewer; and on every thread once as many
// allocations as QUORV_TEST_NEW_LIMIT says (if set) were made.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> failures_left{-1};
std::atomic<long> allocations_left{-2};  // -2: not read yet; -1: no limit.

bool past_limit() {
  long left = allocations_left.load();
  if (left == -2) {
    const char* said = std::getenv("QUORV_TEST_NEW_LIMIT");
    allocations_left.compare_exchange_strong(
        left, said != nullptr ? std::atol(said) : -1);
  }
  while ((left = allocations_left.load()) >= 0) {
    if (left == 0) return true;
    if (allocations_left.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}

bool fails_here() {
  if (past_limit()) return true;
  if (::syscall(SYS_gettid) == ::getpid()) return false;
  long left = failures_left.load();
  if (left < 0) {
    const char* said = std::getenv("QUORV_TEST_NEW_FAILS");
    long expected = -1;
    failures_left.compare_exchange_strong(
        expected, said != nullptr ? std::atol(said) : 0);
  }
  while ((left = failures_left.load()) > 0) {
    if (failures_left.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

void* operator new(std::size_t size) {
  if (fails_here()) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
