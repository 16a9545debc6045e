#pragma once
// The limits of the search that the published method fixes, gathered in one record so
// that callers beyond `run` may choose other values, and the hooks through which such a
// caller follows a run. The defaults are the method's values: `run` without parameters
// searches with exactly these and calls no hook.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "cft/core/environment.hpp"
#include "cft/core/fork_join.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// Below this many nonzeros a pricing pass stays on the calling thread: its reduced costs
/// take about a millisecond or less, and a helper that finds no free core at once delays
/// them the most (benchmarks/pricing_threads.cpp).
constexpr std::size_t pricer_pool_min_nonzeros = 1'000'000;

struct SearchParams {
  /// Iteration limit of the first subgradient phase of a three-phase search, per row.
  std::uint64_t first_iters_per_row = 10;
  /// Iteration limit of every later subgradient phase, per row.
  std::uint64_t later_iters_per_row = 10;
  /// Iterations between two step-size checks of the subgradient phase.
  std::uint64_t step_check_period = 20;
  /// A window of bounds whose spread (max - min) / |max| exceeds this halves the step.
  float step_halve_spread = 0.01F;
  /// A window whose spread is at most this grows the step by half.
  float step_grow_spread = 0.001F;
  /// With this set, a wide window halves the step only when its best bound did not
  /// beat the best bound of the windows before it: a climbing bound keeps its step.
  bool halve_only_when_stalled = false;
  /// Iterations between two tests of the subgradient phase's progress.
  std::uint64_t exit_check_period = 300;
  /// With this set, every subgradient phase after the first of a three-phase search
  /// keeps the published step-size and exit rules (its iteration limit stays
  /// `later_iters_per_row`).
  bool published_later_phases = false;
  /// With this set, the subgradient phase also tests the time limit and the stop
  /// request in every iteration, not only after pricing.
  bool check_stop_often = false;
  /// Under a finite time limit, the first subgradient phase of a three-phase search also
  /// ends once it has taken this share of the time left when it began (1: no such end).
  double first_phase_time_share = 1.0;
  /// Under a finite time limit, the first subgradient phase also ends once the bound of
  /// its whole instance (from pricing) has gained less than the exit thresholds of the
  /// settings in this many seconds (infinite: no such end). Without a time limit neither
  /// end applies, so that a run without one depends on its seed only.
  double first_phase_stall_seconds = std::numeric_limits<double>::infinity();
};

/// A turn on the processor that a solve may lend, while a run goes on, to other work on
/// the same processor (a MIP solver): the run waits at its stop checks while the turn is
/// lent. A plain `run` has none.
class Pause {
 public:
  /// True while the turn is wanted elsewhere; then `wait` hands it over.
  [[nodiscard]] bool wanted() const { return wanted_.load(std::memory_order_relaxed); }
  /// Hands the turn over and blocks until it comes back.
  virtual void wait() = 0;

 protected:
  Pause() = default;
  ~Pause() = default;
  Pause(Pause const&) = delete;
  Pause& operator=(Pause const&) = delete;
  std::atomic<bool> wanted_{false};
};

/// Callbacks that follow one run, each may be empty and runs on the searching thread,
/// and the run's stop request.
struct SearchHooks {
  /// Called with every cover of the whole instance that beats the best one so far.
  std::function<void(Solution const&)> on_improve;
  /// Called once with the dual state of the first pass when that pass ends.
  std::function<void(DualState const&)> on_first_bound;
  /// Called while the first subgradient phase of a pass that fixed no column runs, with
  /// each bound of the whole instance from pricing that beats every bound given before,
  /// and the multipliers that gave it. The first call comes at the first such pricing;
  /// after each call the next waits 1, 2, 4, ... pricings, at most `bound_wait`, and a
  /// better bound held back meanwhile is given when the wait ends or when the phase ends,
  /// by a stop too. Pricings, not the clock, space the calls: with the same
  /// seed the same bounds are given on any machine.
  std::function<void(DualState const&)> on_bound;
  /// The most pricings between two calls of `on_bound` (at least 1).
  std::uint64_t bound_wait = 4;
  /// A stop request that the search treats like an expired time limit: the solve path
  /// points it at its workers' stop flag (which Ctrl-C sets) for one run; a plain `run`
  /// leaves it null.
  std::atomic<bool> const* stop = nullptr;
  /// Waited on where the run tests its stop request; null (a plain `run`): never.
  Pause* pause = nullptr;
  /// Threads that pricing the whole instance may use beside the searching thread, owned
  /// by the caller and kept across runs; null (a plain `run`): the searching thread alone.
  /// Every result is the same with or without them.
  ForkJoin* pricing_pool = nullptr;
  /// Instances with fewer nonzeros are priced on the searching thread alone.
  std::size_t pricing_pool_min_nonzeros = pricer_pool_min_nonzeros;
};

/// Returns true once the time limit of `env` has passed or a stop was requested; first
/// hands the processor over while `pause` wants it.
inline bool should_stop(Environment const& env, std::atomic<bool> const* stop,
                        Pause* pause = nullptr) {
  if (pause != nullptr && pause->wanted()) pause->wait();
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) return true;
  return env.time_limit_exceeded();
}

}  // namespace cft
