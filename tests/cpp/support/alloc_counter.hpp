#pragma once
// Counts the calls of the global operator new, so that tests can check that a procedure's
// repeated calls allocate nothing once its scratch vectors have grown.

#include <cstddef>

namespace cft::test {

/// Returns the number of global operator new calls made so far by this program.
std::size_t allocation_count();

/// Returns the number of allocations made while running `fn`.
template <typename Fn>
std::size_t allocations_during(Fn&& fn) {
  std::size_t const before = allocation_count();
  fn();
  return allocation_count() - before;
}

}  // namespace cft::test
