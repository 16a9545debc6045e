#pragma once
// The three-phase search on one instance: subgradient optimisation on a core,
// greedy covers from moving multipliers, and column fixing, repeated until the
// instance is solved to within epsilon, used up by fixing, or out of time.

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "cft/algorithms/column_fixing.hpp"
#include "cft/algorithms/greedy.hpp"
#include "cft/algorithms/pricer.hpp"
#include "cft/algorithms/search_params.hpp"
#include "cft/algorithms/subgradient.hpp"
#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// Returns the next xoshiro128+ output and advances the state `s`.
std::uint32_t next_random(std::array<std::uint32_t, 4>& s);

/// Returns the perturbation factor in [0.9, 1.1) drawn from the 24 high bits of `x`.
float perturbation_factor(std::uint32_t x);

/// The search engine for one instance; its storage is reused by every call.
template <RowIndex Row>
struct ThreePhase {
  Solution lagr_sol;
  Solution greedy_sol;
  std::vector<std::uint32_t> row_coverage;
  std::vector<float> lagr_costs;
  std::vector<float> lagr_mult;
  std::vector<std::pair<float, ColIdx>> by_cost;  ///< negative core columns, sorted by cost
  Greedy<Row> greedy;
  std::vector<ColIdx> cols_to_fix;
  ReductionMaps<Row> maps;
  std::vector<std::uint32_t> fix_row_coverage;
  std::vector<float> fix_lagr_costs;
  Pricer<Row> pricer;
  FixingData<Row> fixing;
  Solution heur_sol;
  Solution best_sol;
  CoreInstance<Row> core;
  std::vector<float> best_mult;
  DualState best_dual;
  /// The limits of the search; the defaults are the published method's.
  SearchParams params;
  std::atomic<bool> const* stop = nullptr;  ///< see SearchHooks::stop
  Pause* pause = nullptr;                   ///< see SearchHooks::pause
  /// Receives the better bounds of the first subgradient phase of a call when set: the
  /// caller sets it only for an instance whose bounds hold for its whole problem.
  std::function<void(DualState const&)> on_bound;
  std::uint64_t bound_wait = 4;  ///< see SearchHooks::bound_wait
  DualState held_bound;          ///< a better bound not yet given to on_bound
  /// The best bound taken for on_bound so far, over every call: each given one beats it.
  float bound_taken = -std::numeric_limits<float>::max();

  /// Searches `inst`, reducing it in place; returns the best cover of the instance as
  /// given and the dual state of the first subgradient phase. Advances `env.rnd`.
  CftResult operator()(Environment const& env, BasicInstance<Row>& inst);

  /// Improves `best_mult` by subgradient steps on `core`, pricing `inst` from time to
  /// time; `ub` is the cost of the best cover of `inst`. Needs at least one row.
  /// Prices at least once.
  SubgradientResult subgradient(Environment const& env, BasicInstance<Row> const& inst, float ub);

  /// The same with the limits of `limits`, running at most `iters_per_row` iterations
  /// per row. The first phase of a call (`first_phase`) also ends by the first-phase
  /// limits of `limits` and gives its better bounds to `on_bound`.
  SubgradientResult subgradient(Environment const& env, BasicInstance<Row> const& inst, float ub,
                                SearchParams const& limits, std::uint64_t iters_per_row,
                                bool first_phase = false);

 private:
  void build_initial_core(BasicInstance<Row> const& inst);
  void set_initial_mults();
  void take_best_from_heur();
  void heuristic_phase(Environment const& env, float ub, float step_size);
  std::size_t select_cols_to_fix(BasicInstance<Row> const& inst, std::size_t nrows0);
  void fix_selected_cols(Environment const& env, BasicInstance<Row>& inst, std::size_t nrows0);
  float perturb_mult(Environment const& env, BasicInstance<Row> const& inst);
  void print_status(BasicInstance<Row> const& inst, float lb, double iter_seconds) const;
};

}  // namespace cft
