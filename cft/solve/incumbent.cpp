/*
 * Keeps the best cover, the best bound and a time-ordered trace for several threads, and tells
 * each caller whether the solve may end. An offer takes the lock, clamps its time, replaces the
 * stored value only on a strict improvement, records a trace point and returns the stop reason, if
 * one holds, even when the offer itself was refused. The private helpers take no lock: the mutex
 * is not recursive, so locked methods call them and never one another.
 */
#include "cft/solve/incumbent.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cft/solve/lagrangian_bound.hpp"

namespace cft {

namespace {

// Drops every other bound point between the first and the last point of a full trace;
// when covers fill most of it, every other point between them, so that each call frees a
// quarter of it at least.
void thin(std::vector<TracePoint>& trace) {
  std::size_t const n = trace.size();
  if (n < 3) return;
  // Compacts in place: `out` never passes `i`, so no point is overwritten before it is read. With
  // seven bound points 0 to 6, points 0, 2, 4 and 6 remain.
  auto const halve = [&](bool covers_too) {
    std::size_t out = 1;
    bool drop = false;
    for (std::size_t i = 1; i + 1 < trace.size(); ++i) {
      if (covers_too || !trace[i].cover) {
        drop = !drop;
        if (drop) continue;
      }
      trace[out++] = trace[i];
    }
    trace[out++] = trace.back();
    trace.resize(out);
  };
  halve(false);
  // From a full trace of 4096 points, the second pass runs when more than 3072 are left.
  if (trace.size() > n / 4 * 3) halve(true);
}

}  // namespace

// `costs` is kept as a pointer, not copied, so the vector must outlive this object.
SharedIncumbent::SharedIncumbent(Solution const& initial, double floor_bound, bool integral,
                                 std::vector<float> const* costs, StopRules rules, double now)
    : best_(initial),
      has_cover_(!initial.idxs.empty()),
      costs_(costs),
      bound_(floor_bound),
      integral_(integral),
      rules_(rules) {
  trace_.reserve(64);
  if (has_cover_) {
    best_exact_ = exact_cost(initial);
    best_time_ = now;
    record(true, now, Origin{Method::initial, 0});
  }
  last_time_ = now;
}

// An offer's time is read by its thread before it takes the lock, so two threads' offers
// may arrive in the other order; each time kept is at least the one before, so that the
// trace and the found covers stay in time order.
double SharedIncumbent::in_order(double now) {
  last_time_ = std::max(last_time_, now);
  return last_time_;
}

// Without `costs_` the float cost is the only one at hand, and the stop rules then work at its
// precision.
double SharedIncumbent::exact_cost(Solution const& sol) const {
  if (costs_ == nullptr) return static_cast<double>(sol.cost);
  double sum = 0.0;
  for (ColIdx j : sol.idxs) sum += static_cast<double>((*costs_)[static_cast<std::size_t>(j)]);
  return sum;
}

std::optional<SolveStatus> SharedIncumbent::offer_cover(Solution const& sol, double now,
                                                        Origin origin) {
  std::lock_guard const lock(mutex_);
  now = in_order(now);
  // Covers compare by their float costs; the double sum serves only the stop rules. A cover of
  // equal cost is refused, so the first one found keeps its time and origin.
  if (has_cover_ && !(sol.cost < best_.cost)) return reason();
  best_ = sol;
  best_exact_ = exact_cost(sol);
  has_cover_ = true;
  best_time_ = now;
  record(true, now, origin);
  if (keep_found_) {
    if (found_.size() >= found_capacity) found_.erase(found_.begin());
    found_.push_back({sol, now, origin});
  }
  return reason();
}

std::optional<SolveStatus> SharedIncumbent::offer_bound(DualState const& dual, double bound,
                                                        double now, Origin origin) {
  std::lock_guard const lock(mutex_);
  now = in_order(now);
  if (bound > bound_) {
    bound_ = bound;
    dual_ = dual;
    bound_from_mip_ = false;
    record(false, now, origin);
  }
  return reason();
}

std::optional<SolveStatus> SharedIncumbent::offer_plain_bound(double bound, double now,
                                                              Origin origin) {
  std::lock_guard const lock(mutex_);
  now = in_order(now);
  // `dual_` stays as it was, since this bound has no multipliers: `best_dual` may then belong to a
  // lower bound than `bound_`.
  if (bound > bound_) {
    bound_ = bound;
    bound_from_mip_ = true;
    record(false, now, origin);
  }
  return reason();
}

std::optional<SolveStatus> SharedIncumbent::verdict() const {
  std::lock_guard const lock(mutex_);
  return reason();
}

void SharedIncumbent::count_run() {
  std::lock_guard const lock(mutex_);
  ++runs_;
}

void SharedIncumbent::count_pass() {
  std::lock_guard const lock(mutex_);
  ++passes_;
}

void SharedIncumbent::keep_found() {
  std::lock_guard const lock(mutex_);
  keep_found_ = true;
}

// Empties the list but leaves holding switched on, so later covers gather for the next call.
std::vector<FoundCover> SharedIncumbent::take_found() {
  std::lock_guard const lock(mutex_);
  return std::exchange(found_, {});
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

std::vector<TracePoint> SharedIncumbent::trace() const {
  std::lock_guard const lock(mutex_);
  return trace_;
}

bool SharedIncumbent::proven() const {
  return has_cover_ && proves_optimal(best_exact_, bound_, integral_);
}

// Without a cover no rule applies, however good the bound. A proof is tested first, so it is
// reported as optimal even when the target or gap is also met.
std::optional<SolveStatus> SharedIncumbent::reason() const {
  if (!has_cover_) return std::nullopt;
  if (proven()) return SolveStatus::optimal;
  double const cost = best_exact_;
  // An infinite target switches the rule off. A target of 100 accepts costs up to 100.0001; below
  // 1 in size the slack stays 1e-6.
  if (std::isfinite(rules_.target) &&
      cost <= rules_.target + 1e-6 * std::max(1.0, std::fabs(rules_.target)))
    return SolveStatus::target_reached;
  if (rules_.gap >= 0.0) {
    // The bound as the caller sees it: rounded up for whole-number costs.
    double bound = bound_;
    // The small subtraction keeps rounding noise from lifting a bound by a whole unit: 95.00000001
    // gives 95, not 96.
    if (integral_ && bound > 0.0) bound = std::ceil(bound - 1e-9 * std::max(1.0, std::fabs(bound)));
    // Cost 100 with bound 94.2 rounded to 95 gives a gap of 0.05. A bound above the cost counts as
    // equal to it, so the gap is never negative, and a zero cost has gap 0.
    double const gap = cost > 0.0 ? (cost - std::min(bound, cost)) / cost : 0.0;
    if (gap <= rules_.gap + 1e-12) return SolveStatus::gap_reached;
  }
  return std::nullopt;
}

// Call after the new cover or bound is stored, as the point copies both from the members.
void SharedIncumbent::record(bool cover, double now, Origin origin) {
  double const cost = has_cover_ ? best_exact_ : std::numeric_limits<double>::infinity();
  trace_.push_back({now, cost, bound_, cover, origin});
  if (trace_.size() >= trace_capacity) thin(trace_);
}

}  // namespace cft
