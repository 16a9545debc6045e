#pragma once
// The one clock of a solve: it starts when the caller's solve starts (before reading or
// converting the instance), and every run's time limit is what remains of it.

#include <chrono>
#include <limits>

namespace cft {

struct SolveClock {
  using Clock = std::chrono::steady_clock;

  Clock::time_point start = Clock::now();
  double time_limit = std::numeric_limits<double>::infinity();

  /// Returns the seconds since `start`.
  [[nodiscard]] double elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  /// Returns true once the time limit has passed.
  [[nodiscard]] bool expired() const { return elapsed() >= time_limit; }
};

}  // namespace cft
