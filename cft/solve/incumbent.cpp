#include "cft/solve/incumbent.hpp"

#include "cft/solve/lagrangian_bound.hpp"

namespace cft {

SharedIncumbent::SharedIncumbent(Solution const& initial, double floor_bound, bool integral)
    : best_(initial), has_cover_(!initial.idxs.empty()), bound_(floor_bound), integral_(integral) {}

bool SharedIncumbent::offer_cover(Solution const& sol, double now) {
  std::lock_guard const lock(mutex_);
  if (has_cover_ && !(sol.cost < best_.cost)) return proven();
  best_ = sol;
  has_cover_ = true;
  best_time_ = now;
  return proven();
}

bool SharedIncumbent::offer_bound(DualState const& dual, double bound) {
  std::lock_guard const lock(mutex_);
  if (bound > bound_) {
    bound_ = bound;
    dual_ = dual;
  }
  return proven();
}

void SharedIncumbent::count_run() {
  std::lock_guard const lock(mutex_);
  ++runs_;
}

void SharedIncumbent::count_pass() {
  std::lock_guard const lock(mutex_);
  ++passes_;
}

std::optional<Solution> SharedIncumbent::best() const {
  std::lock_guard const lock(mutex_);
  if (!has_cover_) return std::nullopt;
  return best_;
}

DualState SharedIncumbent::best_dual() const {
  std::lock_guard const lock(mutex_);
  return dual_;
}

IncumbentView SharedIncumbent::view() const {
  std::lock_guard const lock(mutex_);
  return {has_cover_, static_cast<double>(best_.cost), bound_, best_time_, runs_, passes_};
}

bool SharedIncumbent::proven() const {
  return has_cover_ && proves_optimal(static_cast<double>(best_.cost), bound_, integral_);
}

}  // namespace cft
