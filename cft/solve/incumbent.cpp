#include "cft/solve/incumbent.hpp"

#include "cft/solve/lagrangian_bound.hpp"

namespace cft {

SharedIncumbent::SharedIncumbent(Solution const& initial, double floor_bound, bool integral,
                                 std::vector<float> const* costs)
    : best_(initial),
      has_cover_(!initial.idxs.empty()),
      costs_(costs),
      bound_(floor_bound),
      integral_(integral) {
  if (has_cover_) best_exact_ = exact_cost(initial);
}

double SharedIncumbent::exact_cost(Solution const& sol) const {
  if (costs_ == nullptr) return static_cast<double>(sol.cost);
  double sum = 0.0;
  for (ColIdx j : sol.idxs) sum += static_cast<double>((*costs_)[static_cast<std::size_t>(j)]);
  return sum;
}

bool SharedIncumbent::offer_cover(Solution const& sol, double now) {
  std::lock_guard const lock(mutex_);
  if (has_cover_ && !(sol.cost < best_.cost)) return proven();
  best_ = sol;
  best_exact_ = exact_cost(sol);
  has_cover_ = true;
  best_time_ = now;
  return proven();
}

bool SharedIncumbent::offer_bound(DualState const& dual, double bound) {
  std::lock_guard const lock(mutex_);
  if (bound > bound_) {
    bound_ = bound;
    dual_ = dual;
    bound_from_mip_ = false;
  }
  return proven();
}

bool SharedIncumbent::offer_plain_bound(double bound) {
  std::lock_guard const lock(mutex_);
  if (bound > bound_) {
    bound_ = bound;
    bound_from_mip_ = true;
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
  return {has_cover_,      static_cast<double>(best_.cost),
          bound_,          best_time_,
          runs_,           passes_,
          bound_from_mip_, proven()};
}

bool SharedIncumbent::proven() const {
  return has_cover_ && proves_optimal(best_exact_, bound_, integral_);
}

}  // namespace cft
