// The refinement loop: the first pass searches the whole instance; every later pass
// fixes the best-scored columns of the best cover, up to a growing fraction of the
// rows, and searches the rest again. Reads the instance and the initial solution,
// writes env.rnd through the search. Each pass costs one pass over the instance that
// writes its reduced working copy, plus a three-phase search. Checked by refinement_test.cpp and
// test_run.py.

#include "cft/algorithms/refinement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "cft/algorithms/column_fixing.hpp"
#include "cft/algorithms/limits.hpp"
#include "cft/algorithms/three_phase.hpp"
#include "cft/algorithms/validate.hpp"
#include "cft/core/progress.hpp"

namespace cft {

namespace {

// (best - lb) in percent of best. A cover of cost 0 is optimal since costs are not
// negative, and an infinite cost (a sum that overflowed) leaves the whole range open;
// neither may divide by zero or print NaN.
float gap_percent(float best, float lb) {
  if (best == 0.0F || best == lb) return 0.0F;
  if (std::isinf(best)) return 100.0F;
  return (best - lb) * 100.0F / best;
}

// Returns true if some column lists a row more than once.
template <RowIndex Row>
bool has_repeated_rows(BasicInstance<Row> const& inst) {
  std::vector<ColIdx> last_col(inst.rows.size(), -1);
  for (std::size_t j = 0; j < inst.cols.size(); ++j)
    for (Row r : inst.cols[j]) {
      ColIdx& last = last_col[static_cast<std::size_t>(r)];
      if (last == static_cast<ColIdx>(j)) return true;
      last = static_cast<ColIdx>(j);
    }
  return false;
}

// A copy of `inst` whose columns keep only the first entry of each row, in their order.
// The search then counts, prices and covers every row of a column once, the same way in
// every phase, and no phase needs to look for repeats again.
template <RowIndex Row>
BasicInstance<Row> without_repeated_rows(BasicInstance<Row> const& inst) {
  BasicInstance<Row> unique;
  unique.costs = inst.costs;
  unique.cols.idxs.reserve(inst.cols.idxs.size());
  unique.cols.begs.reserve(inst.cols.begs.size());
  std::vector<ColIdx> last_col(inst.rows.size(), -1);
  for (std::size_t j = 0; j < inst.cols.size(); ++j) {
    for (Row r : inst.cols[j]) {
      ColIdx& last = last_col[static_cast<std::size_t>(r)];
      if (last == static_cast<ColIdx>(j)) continue;
      last = static_cast<ColIdx>(j);
      unique.cols.idxs.push_back(r);
    }
    unique.cols.begs.push_back(unique.cols.idxs.size());
  }
  fill_rows_from_cols(unique.cols, static_cast<Row>(inst.rows.size()), unique.rows);
  return unique;
}

// State of one call of run.
template <RowIndex Row>
struct Refinement {
  Refinement(Environment const& settings, BasicInstance<Row> const& input, Solution const& init_sol,
             SearchParams const& params, SearchHooks const& search_hooks)
      : env(settings),
        hooks(search_hooks),
        repeats(has_repeated_rows(input)),
        unique(repeats ? without_repeated_rows(input) : BasicInstance<Row>{}),
        // Without repeats the input itself is the base of every pass, and is not copied.
        inst(repeats ? unique : input),
        nrows(static_cast<Row>(input.rows.size())),
        // An initial solution without columns stands for none, whatever its cost.
        has_best(!init_sol.idxs.empty()),
        working(inst) {
    if (has_best) {
      best.cost = init_sol.cost;
      // A column listed twice is one column of the cover: fixed once, its cost once.
      std::vector<char> listed(input.cols.size(), 0);
      for (ColIdx j : init_sol.idxs)
        if (!listed[static_cast<std::size_t>(j)]++) best.idxs.push_back(j);
    } else
      best.cost = flt_max;
    make_identity(fixing, working);
    engine.params = params;
    engine.stop = search_hooks.stop;
    engine.pause = search_hooks.pause;
    engine.bound_wait = search_hooks.bound_wait;
    engine.pricer.pool = search_hooks.pricing_pool;
    engine.pricer.pool_min_nonzeros = search_hooks.pricing_pool_min_nonzeros;
  }

  CftResult operator()() {
    for (std::size_t p = 0;; ++p) {
      // Only a pass that fixed no column searches the whole instance, whose bounds are
      // bounds of the input.
      if (hooks.on_bound) engine.on_bound = fixing.fixed_cols.empty() ? hooks.on_bound : nullptr;
      CftResult const res = engine(env, working);
      take_pass_result(res.sol);
      if (p == 0) {
        dual = res.dual;
        stop_bound = std::fma(env.beta, dual.lb, env.epsilon);
        if (hooks.on_first_bound) hooks.on_first_bound(dual);
      }
      if (best.cost <= stop_bound) break;
      if (should_stop(env, hooks.stop, hooks.pause)) break;

      make_identity(fixing, inst);
      update_fix_frac();
      auto const limit = static_cast<Row>(std::trunc(static_cast<float>(nrows) * fix_frac));
      select_fix_list(limit);
      // The next pass's instance is written straight from the input, without a whole
      // copy to reduce in place.
      if (fix_list.empty())
        working = inst;
      else
        fix_columns(fix_list, inst, working, fixing, maps);
      if (env.verbose > 1) print_pass(p);
      if (working.rows.empty()) break;
      if (should_stop(env, hooks.stop, hooks.pause)) break;
    }
    // Near FLT_MAX the costs of partial sums stand in for whole ones (a greedy cover is
    // given up on as soon as its columns reach the FLT_MAX cutoff), so give such a cover
    // the float sum of its columns.
    if (best_from_search && !(best.cost < flt_max)) {
      best.cost = 0.0F;
      for (ColIdx j : best.idxs) best.cost += inst.costs[static_cast<std::size_t>(j)];
    }
    return {best, dual};
  }

  // A pass found a cover when it returns columns: its cost alone cannot tell, since a
  // cover of columns that cost FLT_MAX costs at least the "no solution" value.
  void take_pass_result(Solution const& sol) {
    float const cost = sol.cost + fixing.fixed_cost;
    if (sol.idxs.empty() || (has_best && !(cost < best.cost))) return;
    best.cost = cost;
    best.idxs = fixing.fixed_cols;
    for (ColIdx j : sol.idxs)
      best.idxs.push_back(fixing.orig_col_idxs[static_cast<std::size_t>(j)]);
    has_best = true;
    best_from_search = true;
    if (hooks.on_improve) hooks.on_improve(best);
  }

  // The fraction grows while passes bring no better cover, so that the search space
  // shrinks, and falls back to min_fixing after an improvement.
  void update_fix_frac() {
    fix_frac *= env.alpha;
    if (!(fix_frac <= 1.0F)) fix_frac = 1.0F;  // also an infinite alpha times 0
    bool const improved = best.cost < prev_best_cost || (has_best && !prev_has_best);
    if (improved) fix_frac = env.min_fixing;
    prev_best_cost = best.cost;
    prev_has_best = has_best;
  }

  // Scores each column of the best cover by its positive Lagrangian cost plus the share
  // of the multipliers of the rows it shares with other columns of the cover; the
  // lowest-scored columns look most certain to belong to a good cover.
  void score_best_cols() {
    cover.assign(static_cast<std::size_t>(nrows), 0);
    for (ColIdx j : best.idxs) add_coverage(inst, j, cover);
    scores.clear();
    for (ColIdx j : best.idxs) {
      float const g = reduced_cost(inst, idx(j), dual.mults);
      float a = 0.0F;
      for (Row r : inst.cols[idx(j)]) {
        float const u = dual.mults[idx(r)];
        auto const c = static_cast<float>(cover[idx(r)]);
        a += (c - 1.0F) * u / c;
      }
      scores.emplace_back(j, a + std::max(g, 0.0F));
    }
    std::sort(scores.begin(), scores.end(),
              [](auto const& x, auto const& y) { return x.second < y.second; });
  }

  // The fix list is the longest prefix in score order that covers at most `limit` rows.
  void select_fix_list(Row limit) {
    score_best_cols();
    cover.assign(static_cast<std::size_t>(nrows), 0);
    Row total = 0;
    fix_list.clear();
    for (auto const& [j, score] : scores) {
      total = static_cast<Row>(total + add_coverage(inst, j, cover));
      if (total > limit) break;
      fix_list.push_back(j);
    }
  }

  void print_pass(std::size_t p) const {
    print_progress("REFN> {:2}: Best solution {:.2f}, lb {:.2f}, gap {:.2f}%\n", p, best.cost,
                   dual.lb, gap_percent(best.cost, dual.lb));
    // An instance without rows has no rows left to free.
    float const free_rows =
        nrows > 0 ? static_cast<float>(working.rows.size()) * 100.0F / static_cast<float>(nrows)
                  : 0.0F;
    print_progress("REFN> {:2}: Fixed cost {:.2f}, free rows {:.0f}%, time {:.2f}s\n\n", p,
                   fixing.fixed_cost, free_rows, env.elapsed());
  }

  Environment const& env;
  SearchHooks const& hooks;
  bool repeats;               ///< some column of the input lists a row twice
  BasicInstance<Row> unique;  ///< then the input without repeated rows, else empty
  BasicInstance<Row> const& inst;
  Row nrows;
  Solution best;
  bool has_best = false;
  bool best_from_search = false;
  DualState dual;
  float stop_bound = flt_max;
  BasicInstance<Row> working;
  FixingData<Row> fixing;
  ReductionMaps<Row> maps;
  ThreePhase<Row> engine;
  float fix_frac = 0.0F;
  float prev_best_cost = flt_max;
  bool prev_has_best = false;
  std::vector<std::uint32_t> cover;
  std::vector<std::pair<ColIdx, float>> scores;
  std::vector<ColIdx> fix_list;
};

}  // namespace

template <RowIndex Row>
CftResult run(Environment const& env, BasicInstance<Row> const& inst, Solution const& init_sol) {
  return run(env, inst, init_sol, SearchParams{}, SearchHooks{});
}

template <RowIndex Row>
CftResult run(Environment const& env, BasicInstance<Row> const& inst, Solution const& init_sol,
              SearchParams const& params, SearchHooks const& hooks) {
  check_settings(env);
  check_instance(inst);
  check_initial_solution(inst, init_sol);
  return Refinement<Row>(env, inst, init_sol, params, hooks)();
}

#define CFT_INSTANTIATE(Row)                                                              \
  template CftResult run(Environment const&, BasicInstance<Row> const&, Solution const&); \
  template CftResult run(Environment const&, BasicInstance<Row> const&, Solution const&,  \
                         SearchParams const&, SearchHooks const&);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
