/*
 * Passes a stop request to the running solve through a pointer that ControlLink sets and clears;
 * one mutex guards both the pointer and the request flag.
 */
#include "cft/solve/solve_control.hpp"

#include <stdexcept>

namespace cft {

void SolveControl::request_stop() {
  std::lock_guard const lock(mutex_);
  // Whichever side locks first, the stop arrives: this call sees the link, or the link sees the
  // flag.
  stop_requested_ = true;
  if (stop_ != nullptr) stop_->request(SolveStatus::interrupted);
}

bool SolveControl::stop_requested() const {
  std::lock_guard const lock(mutex_);
  return stop_requested_;
}

bool SolveControl::linked() const {
  std::lock_guard const lock(mutex_);
  return stop_ != nullptr;
}

ControlLink::ControlLink(SolveControl* control, StopSignal& stop) : control_(control) {
  if (control_ == nullptr) return;
  std::lock_guard const lock(control_->mutex_);
  // Throwing from the constructor means no destructor runs, so the other solve's link stays in
  // place.
  if (control_->stop_ != nullptr)
    throw std::invalid_argument("This SolveControl is in use by another solve; give each its own.");
  control_->stop_ = &stop;
  if (control_->stop_requested_) stop.request(SolveStatus::interrupted);
}

// The lock makes a request that is under way finish before the solve's stop state goes.
ControlLink::~ControlLink() {
  if (control_ == nullptr) return;
  std::lock_guard const lock(control_->mutex_);
  control_->stop_ = nullptr;
}

}  // namespace cft
