#pragma once
// The stop flag every worker's search tests, and who raised it first. The flag may be
// shared with a signal handler (Ctrl-C sets it without a reason).

#include <atomic>

#include "cft/solve/status.hpp"

namespace cft {

class StopSignal {
 public:
  /// Watches `flag`, which outside code (a signal handler) may set at any time.
  explicit StopSignal(std::atomic<bool>* flag) : flag_(flag) {}

  /// Raises the flag for `why`, unless a reason was given before.
  void request(SolveStatus why) {
    bool expected = false;
    if (has_reason_.compare_exchange_strong(expected, true)) reason_ = why;
    flag_->store(true);
  }

  [[nodiscard]] bool requested() const { return flag_->load(std::memory_order_relaxed); }

  /// Returns the reason given to `request`, or `interrupted` when the flag was set
  /// from outside. Call only after every worker has ended.
  [[nodiscard]] SolveStatus reason() const {
    return has_reason_.load() ? reason_ : SolveStatus::interrupted;
  }

  [[nodiscard]] std::atomic<bool> const* flag() const { return flag_; }

 private:
  std::atomic<bool>* flag_;
  std::atomic<bool> has_reason_{false};
  SolveStatus reason_ = SolveStatus::interrupted;
};

}  // namespace cft
