#pragma once
// Progress output of the search: one line per event on standard output, flushed at
// once so that it interleaves in order with whatever the calling program prints.

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace cft {

/// Prints one formatted progress line to standard output and flushes it.
template <typename... Args>
void print_progress(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, format, std::forward<Args>(args)...);
  std::fflush(stdout);
}

/// A time point for the durations shown in progress lines.
using Clock = std::chrono::steady_clock;

/// Returns the seconds since `start`, in whole microseconds like Environment::elapsed().
inline double seconds_since(Clock::time_point start) {
  auto const ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return static_cast<double>(ns / 1000) / 1e6;
}

}  // namespace cft
