// Watching the heap of a test program: linking allocation_counter.cpp into a
// test executable replaces the global operator new and delete, so that a
// test can ask for the largest single request made while it watched, and
// how far the heap grew, or have requests refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::test {

// Records every request made through operator new, in any thread, from
// construction to destruction. One watch at a time.
class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // The largest single request in bytes, and how many requests were made.
  std::size_t largest_request() const;
  std::size_t requests() const;
  // The bytes the heap holds beyond what it held when the watch began, now
  // and at the most, counting blocks at the size the allocator gave them
  // (over-aligned ones, which the host does not use, are left out).
  std::int64_t growth() const;
  std::int64_t peak_growth() const;
};

// While it lives, operator new refuses every request of more than `bytes`
// in any thread (the throwing forms throw std::bad_alloc, the others return
// null), as a heap that has run out does: no test can run the real one out.
// One limit at a time.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// While it lives, the request made `nth` after its construction (counting
// from 0, in any thread) is refused as by a heap that has run out; every
// other is served. One at a time.
class AllocationFailure {
 public:
  explicit AllocationFailure(std::size_t nth);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;

  // Whether that request was made.
  bool happened() const;
};

}  // namespace host::test
