// Replaces the global operator new and delete with counting versions over malloc and free.

#include "support/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// The replaced forms of operator new all reach counted_alloc_nothrow, which raises this counter;
// the deletes leave it alone, so two readings differ by the allocations made between them, not by
// blocks still held. Constant initialization makes it ready for allocations during static
// initialization.
std::atomic<std::size_t> count{0};

void* counted_alloc_nothrow(std::size_t size) noexcept {
  // Counted before malloc runs, so a failed request counts too. Relaxed order is enough because no
  // other data is published through the counter.
  count.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which counted_alloc would turn into bad_alloc.
  return std::malloc(size == 0 ? 1 : size);
}

void* counted_alloc(std::size_t size) {
  if (void* p = counted_alloc_nothrow(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

std::size_t cft::test::allocation_count() { return count.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
// The standard library's temporary buffers (std::stable_sort) use the nothrow forms.
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
  return counted_alloc_nothrow(size);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
  return counted_alloc_nothrow(size);
}
// Must stay paired with malloc above: blocks from either kind of new end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::nothrow_t const&) noexcept { std::free(p); }
void operator delete[](void* p, std::nothrow_t const&) noexcept { std::free(p); }
