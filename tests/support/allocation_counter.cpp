// Replaces the global allocation functions of the program it is linked
// into. Every form forwards to malloc / aligned allocation and free, so that
// nothing allocated by one form is released by a mismatched one.
#include "support/allocation_counter.h"

#include <malloc.h>  // _msize on Windows, malloc_usable_size elsewhere

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace host::test {
namespace {

// Set only while an AllocationWatch lives. Without it, record and count_block do nothing, so the
// counters keep the values the last watch left them.
std::atomic<bool> watching{false};
// Filled by record. Refused requests are included, because allocate records a request before
// checking the limit or the countdown.
std::atomic<std::size_t> largest{0};
std::atomic<std::size_t> count{0};
// Bytes allocated less bytes released since the watch began (negative when
// blocks made before it were released), and the most it reached. Blocks
// are counted at the size the allocator gave them.
std::atomic<std::int64_t> net{0};
std::atomic<std::int64_t> peak_net{0};
// The largest request granted; see AllocationLimit.
std::atomic<std::size_t> limit{std::numeric_limits<std::size_t>::max()};
// Requests to serve before one is refused, negative for none; see
// AllocationFailure.
std::atomic<std::int64_t> served_before_failure{-1};
// Set when the armed request is refused. It is cleared only when an AllocationFailure is
// constructed.
std::atomic<bool> failure_happened{false};

// On failure, compare_exchange_weak reloads seen with the current value. The loop ends once
// largest already holds a value at least as large as size, or once this store succeeds.
void record(std::size_t size) noexcept {
  if (!watching.load(std::memory_order_relaxed)) return;
  count.fetch_add(1, std::memory_order_relaxed);
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

// The usable size can exceed the request. Blocks are measured this way both when made and when
// released, so the two sides cancel in net.
std::size_t block_size(void* p) noexcept {
#ifdef _WIN32
  return _msize(p);
#else
  return malloc_usable_size(p);
#endif
}

// Over-aligned blocks, which the host does not use, are left out.
void count_block(void* p, std::size_t alignment, bool made) noexcept {
  // The same tests apply on release, so a block is subtracted only under the conditions in which
  // it would have been added. The null test skips refused or failed allocations.
  if (!p || alignment > alignof(std::max_align_t) || !watching.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<std::int64_t>(block_size(p));
  if (!made) {
    net.fetch_sub(size, std::memory_order_relaxed);
    return;
  }
  // fetch_add returns the old total, so size is added again to get this thread's new total.
  // peak_net is then raised with the same loop as in record.
  const std::int64_t now = net.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t seen = peak_net.load(std::memory_order_relaxed);
  while (now > seen && !peak_net.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// Blocks at or below the fundamental alignment come from malloc. On POSIX, larger alignments are
// rounded up: a 100-byte request at alignment 64 asks aligned_alloc for 128 bytes.
void* allocate_block(std::size_t size, std::size_t alignment) noexcept {
  // A zero-byte new must still return a unique non-null pointer, and malloc(0) may return null,
  // which callers would take as a refusal.
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
#ifdef _WIN32
  return _aligned_malloc(size, alignment);
#else
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  record(size);
  // An oversized request is refused before the countdown, so it does not use up one of
  // AllocationFailure's served requests.
  if (size > limit.load(std::memory_order_relaxed)) return nullptr;
  // The countdown drops by one per request while it is non-negative. The request that finds it at
  // 0 is refused and leaves it at -1, so only one request fails. With nth 2, requests 0 and 1 are
  // served and request 2 is refused.
  if (served_before_failure.load(std::memory_order_relaxed) >= 0 &&
      served_before_failure.fetch_sub(1, std::memory_order_relaxed) == 0) {
    failure_happened.store(true);
    return nullptr;
  }
  void* p = allocate_block(size, alignment);
  count_block(p, alignment, true);
  return p;
}

void release(void* p, std::size_t alignment) noexcept {
  if (!p) return;
  // The block is measured before it is freed, because block_size cannot read a freed block.
  count_block(p, alignment, false);
#ifdef _WIN32
  // Blocks from _aligned_malloc must go back through _aligned_free. Elsewhere, aligned_alloc
  // blocks are released by free, so alignment is not used.
  if (alignment > alignof(std::max_align_t)) {
    _aligned_free(p);
    return;
  }
#else
  (void)alignment;
#endif
  std::free(p);
}

// The throwing forms of operator new must report a refusal with std::bad_alloc rather than with
// null.
void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

// The alignment the forms without align_val_t pass, so they take the malloc path in allocate_block
// and the free path in release.
constexpr std::size_t plain = alignof(std::max_align_t);

}  // namespace

// The counters are cleared before watching is turned on, so no request is added to the previous
// watch's totals.
AllocationWatch::AllocationWatch() {
  largest.store(0);
  count.store(0);
  net.store(0);
  peak_net.store(0);
  watching.store(true);
}
AllocationWatch::~AllocationWatch() { watching.store(false); }
std::size_t AllocationWatch::largest_request() const { return largest.load(); }
std::size_t AllocationWatch::requests() const { return count.load(); }
std::int64_t AllocationWatch::peak_growth() const { return peak_net.load(); }
std::int64_t AllocationWatch::growth() const { return net.load(); }

AllocationLimit::AllocationLimit(std::size_t bytes) { limit.store(bytes); }
// Restoring the maximum lets every request pass the size test in allocate.
AllocationLimit::~AllocationLimit() { limit.store(std::numeric_limits<std::size_t>::max()); }

AllocationFailure::AllocationFailure(std::size_t nth) {
  // happened is cleared before the countdown is armed, so a failure left by an earlier
  // AllocationFailure does not show.
  failure_happened.store(false);
  served_before_failure.store(static_cast<std::int64_t>(nth));
}
AllocationFailure::~AllocationFailure() { served_before_failure.store(-1); }
bool AllocationFailure::happened() const { return failure_happened.load(); }

}  // namespace host::test

using host::test::allocate;
using host::test::allocate_or_throw;
using host::test::plain;
using host::test::release;

// Each replacement passes either its own alignment or plain, so every new and delete pair agrees
// on malloc or aligned allocation.
void* operator new(std::size_t size) { return allocate_or_throw(size, plain); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, plain); }
// The nothrow forms hand a refused request's null straight to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, plain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, plain); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_or_throw(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_or_throw(size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, std::size_t(a));
}

void operator delete(void* p) noexcept { release(p, plain); }
void operator delete[](void* p) noexcept { release(p, plain); }
// Sized deletes ignore the size, because count_block measures the block itself.
void operator delete(void* p, std::size_t) noexcept { release(p, plain); }
void operator delete[](void* p, std::size_t) noexcept { release(p, plain); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, plain); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p, plain); }
void operator delete(void* p, std::align_val_t a) noexcept { release(p, std::size_t(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { release(p, std::size_t(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { release(p, std::size_t(a)); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { release(p, std::size_t(a)); }
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, std::size_t(a)); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { release(p, std::size_t(a)); }
