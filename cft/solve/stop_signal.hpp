#pragma once
// The stop state of one solve: the flag every worker's search tests, and who raised it
// first. Each solve owns one, so a proof or a stop request ends that solve alone; Ctrl-C
// and a SolveControl reach it through the solve's calling thread and its control.

#include <atomic>

#include "cft/solve/status.hpp"

namespace cft {

class StopSignal {
 public:
  /// Raises the flag for `why`, unless a reason was given before. Any thread may call it.
  void request(SolveStatus why) {
    int expected = no_reason;
    reason_.compare_exchange_strong(expected, static_cast<int>(why));
    flag_.store(true);
  }

  [[nodiscard]] bool requested() const { return flag_.load(std::memory_order_relaxed); }

  /// Returns the first reason given to `request` (`interrupted` if none was).
  [[nodiscard]] SolveStatus reason() const {
    int const r = reason_.load();
    return r == no_reason ? SolveStatus::interrupted : static_cast<SolveStatus>(r);
  }

  /// The flag for SearchHooks::stop; it lives as long as this signal.
  [[nodiscard]] std::atomic<bool> const* flag() const { return &flag_; }

 private:
  static constexpr int no_reason = -1;
  std::atomic<bool> flag_{false};
  std::atomic<int> reason_{no_reason};
};

}  // namespace cft
