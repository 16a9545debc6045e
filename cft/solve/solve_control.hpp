#pragma once
// A handle on one solve for code that runs beside it (another thread, a Python caller):
// it stops the solve it is given to and no other. solve() links the control to its own
// stop state for the duration of the call; a request made before the link takes effect
// as the solve starts, so that a stop cannot be lost to a race with the start. What a
// control can ask of a running solve grows here, through the link. Checked by
// solve_test.cpp.

#include <mutex>

#include "cft/solve/stop_signal.hpp"

namespace cft {

class SolveControl {
 public:
  SolveControl() = default;
  SolveControl(SolveControl const&) = delete;
  SolveControl& operator=(SolveControl const&) = delete;
  ~SolveControl() = default;

  /// Stops the solve this control is given to, with status interrupted: at once while it
  /// runs, as it starts otherwise. The request lasts, so a control serves one solve.
  void request_stop();

  /// Returns true once `request_stop` was called.
  [[nodiscard]] bool stop_requested() const;

  /// Returns true while a solve runs with this control.
  [[nodiscard]] bool linked() const;

 private:
  friend class ControlLink;

  mutable std::mutex mutex_;
  StopSignal* stop_ = nullptr;  // the running solve's, while linked
  bool stop_requested_ = false;
};

/// Links a control (may be null) to a running solve's stop state while it lives.
class ControlLink {
 public:
  /// Throws std::invalid_argument when `control` runs another solve already.
  ControlLink(SolveControl* control, StopSignal& stop);
  ~ControlLink();
  ControlLink(ControlLink const&) = delete;
  ControlLink& operator=(ControlLink const&) = delete;

 private:
  SolveControl* control_;
};

}  // namespace cft
