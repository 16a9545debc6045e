// The three-phase loop on one instance: initial core, multipliers and greedy cover,
// then iterations of subgradient, heuristic phase, column fixing and re-pricing with a
// random perturbation. Reads the instance and reduces it in place; writes env.rnd.
// Each iteration costs a subgradient phase, up to heur_iters greedy calls on the core
// and one pass over the instance for fixing and pricing. Checked by three_phase_test.cpp.

#include "cft/algorithms/three_phase.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "cft/algorithms/limits.hpp"
#include "cft/algorithms/subgradient.hpp"
#include "cft/core/progress.hpp"

namespace cft {

namespace {

// The first columns of every row make up the initial core.
constexpr std::size_t initial_core_cols_per_row = 5;
// Columns whose reduced cost under the best multipliers is below this are fixing candidates.
constexpr float fix_candidate_threshold = -0.001F;
// The greedy extension of a fixing adds up to one column per 200 rows, at least one.
constexpr std::size_t rows_per_added_col = 200;
// Perturbation factors are drawn uniformly from [0.9, 1.1); the width is exact in float.
constexpr float perturb_low = 0.9F;
constexpr float perturb_width = 1.1F - 0.9F;
constexpr ColIdx no_size_limit = std::numeric_limits<ColIdx>::max();

}  // namespace

std::uint32_t next_random(std::array<std::uint32_t, 4>& s) {
  std::uint32_t const x = s[0] + s[3];
  std::uint32_t const t = s[1] << 9;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 11);
  return x;
}

float perturbation_factor(std::uint32_t x) {
  float const u = static_cast<float>(x >> 8) * 0x1p-24F;
  return std::fma(u, perturb_width, perturb_low);
}

template <RowIndex Row>
CftResult ThreePhase<Row>::operator()(Environment const& env, BasicInstance<Row>& inst) {
  auto const start = Clock::now();
  auto const nrows0 = static_cast<std::size_t>(static_cast<Row>(inst.rows.size()));

  build_initial_core(inst);
  set_initial_mults();
  make_identity(fixing, inst);
  // The first cover starts from the plain costs: no reduced costs exist yet.
  heur_sol.idxs.clear();
  heur_sol.cost = greedy(core, best_mult, core.costs, heur_sol.idxs, no_size_limit, flt_max);
  take_best_from_heur();

  // The later phases may keep the published step and exit rules (they start from
  // perturbed multipliers near the first phase's, where longer windows only cost time).
  SearchParams later = params;
  if (params.published_later_phases) {
    later = SearchParams{};
    later.check_stop_often = params.check_stop_often;
  }
  for (std::size_t it = 0; !inst.rows.empty(); ++it) {
    auto const iter_start = Clock::now();
    if (env.verbose > 2) print_progress("3PHS> Three-phase iteration {}:\n", it);
    float const ub = best_sol.cost - fixing.fixed_cost;
    SubgradientResult const sub =
        it == 0 ? subgradient(env, inst, ub, params, params.first_iters_per_row, true)
                : subgradient(env, inst, ub, later, params.later_iters_per_row);
    if (it == 0) {
      best_dual.mults = best_mult;
      best_dual.lb = sub.real_lb;
    }
    if (sub.real_lb + fixing.fixed_cost >= best_sol.cost - env.epsilon) break;
    if (should_stop(env, stop, pause)) break;

    heuristic_phase(env, ub, sub.step_size);
    // Only a cover found by the phase may replace the best one: with none, heur_sol.cost
    // is ub, and ub + fixed cost can round below best_sol.cost.
    if (!heur_sol.idxs.empty() && heur_sol.cost + fixing.fixed_cost < best_sol.cost)
      take_best_from_heur();
    // Fixing and pricing pass over the whole instance: the solve path stops before them.
    if (params.check_stop_often && should_stop(env, stop, pause)) break;

    fix_selected_cols(env, inst, nrows0);
    float const lb = perturb_mult(env, inst);
    if (env.verbose > 2) print_status(inst, lb, seconds_since(iter_start));
    if (lb + fixing.fixed_cost >= best_sol.cost - env.epsilon) break;
  }

  if (env.verbose > 2)
    print_progress("3PHS> Best solution: {:.2f}, time: {:.2f}s\n\n", best_sol.cost,
                   seconds_since(start));
  return {best_sol, best_dual};
}

template <RowIndex Row>
void ThreePhase<Row>::build_initial_core(BasicInstance<Row> const& inst) {
  core.cols.clear();
  core.costs.clear();
  core.col_map.clear();
  for (auto const& row : inst.rows) {
    auto const k = std::min(initial_core_cols_per_row, row.size());
    core.col_map.insert(core.col_map.end(), row.begin(), row.begin() + static_cast<long>(k));
  }
  std::sort(core.col_map.begin(), core.col_map.end());
  core.col_map.erase(std::unique(core.col_map.begin(), core.col_map.end()), core.col_map.end());
  for (ColIdx j : core.col_map) {
    core.cols.push_back(inst.cols[static_cast<std::size_t>(j)]);
    core.costs.push_back(inst.costs[static_cast<std::size_t>(j)]);
  }
  fill_rows_from_cols(core.cols, static_cast<Row>(inst.rows.size()), core.rows);
}

// Each row starts at the cheapest cost per row among its core columns.
template <RowIndex Row>
void ThreePhase<Row>::set_initial_mults() {
  best_mult.assign(core.rows.size(), flt_max);
  for (std::size_t r = 0; r < core.rows.size(); ++r)
    for (ColIdx k : core.rows[r]) {
      auto const col = static_cast<std::size_t>(k);
      float const per_row = core.costs[col] / static_cast<float>(core.cols[col].size());
      best_mult[r] = std::min(best_mult[r], per_row);
    }
}

// Translates heur_sol from core columns to columns of the instance given to the call.
template <RowIndex Row>
void ThreePhase<Row>::take_best_from_heur() {
  best_sol.cost = fixing.fixed_cost + heur_sol.cost;
  best_sol.idxs = fixing.fixed_cols;
  for (ColIdx k : heur_sol.idxs) {
    ColIdx const j = core.col_map[static_cast<std::size_t>(k)];
    best_sol.idxs.push_back(fixing.orig_col_idxs[static_cast<std::size_t>(j)]);
  }
}

// The multipliers keep moving with the last step size of the subgradient phase, and the
// greedy builds a cover from each of them; the cheapest becomes heur_sol.
template <RowIndex Row>
void ThreePhase<Row>::heuristic_phase(Environment const& env, float ub, float step_size) {
  auto const start = Clock::now();
  heur_sol.idxs.clear();
  heur_sol.cost = ub;
  lagr_sol.idxs.clear();
  lagr_mult = best_mult;
  float best_phase_lb = -flt_max;

  for (std::uint64_t k = 0; k < env.heur_iters; ++k) {
    compute_lagr_bound(core, lagr_mult, lagr_costs, lagr_sol);
    row_coverage.assign(core.rows.size(), 0);
    for (ColIdx j : lagr_sol.idxs) add_coverage(core, j, row_coverage);
    float const norm = coverage_norm(row_coverage);

    if (lagr_sol.cost > best_phase_lb) {
      best_mult = lagr_mult;
      best_phase_lb = lagr_sol.cost;
    }
    if (best_phase_lb >= heur_sol.cost - env.epsilon) return;  // no cheaper cover can exist

    greedy_sol.idxs.clear();
    greedy_sol.cost =
        greedy(core, lagr_mult, lagr_costs, greedy_sol.idxs, no_size_limit, heur_sol.cost);
    if (env.verbose > 4) print_progress("HEUR> {:4}: Greedy solution {:.2f}\n", k, greedy_sol.cost);
    // A value at or above the cutoff means that the greedy found nothing cheaper; with
    // large costs, heur_sol.cost - epsilon can round back to heur_sol.cost itself.
    if (greedy_sol.cost < heur_sol.cost && greedy_sol.cost <= heur_sol.cost - env.epsilon) {
      heur_sol.idxs = greedy_sol.idxs;
      heur_sol.cost = greedy_sol.cost;
      if (env.verbose > 3)
        print_progress("HEUR> {:4}: Improved solution {:.2f}\n", k, heur_sol.cost);
    }
    if (norm < exact_cover_norm) {
      if (env.verbose > 3) print_progress("HEUR> {:4} Found optimal solution.\n", k);
      best_mult = lagr_mult;
      return;
    }
    float const t = (heur_sol.cost - lagr_sol.cost) * step_size / norm;
    step_multipliers(lagr_mult, row_coverage, t);
    if (should_stop(env, stop, pause)) break;
  }
  if (env.verbose > 3)
    print_progress("HEUR> Heuristic phase ended in {:.2f}s\n\n", seconds_since(start));
}

// Candidates are the columns of clearly negative reduced cost under the best
// multipliers that share no row with another candidate; the greedy then extends them
// by a few columns. Returns the number of candidates before the extension.
template <RowIndex Row>
std::size_t ThreePhase<Row>::select_cols_to_fix(BasicInstance<Row> const& inst,
                                                std::size_t nrows0) {
  fix_row_coverage.assign(inst.rows.size(), 0);
  cols_to_fix.clear();
  reduced_costs_into(inst, best_mult, fix_lagr_costs);
  for (std::size_t j = 0; j < fix_lagr_costs.size(); ++j) {
    if (fix_lagr_costs[j] < fix_candidate_threshold) {
      cols_to_fix.push_back(static_cast<ColIdx>(j));
      add_coverage(inst, static_cast<ColIdx>(j), fix_row_coverage);
    }
  }
  std::erase_if(cols_to_fix, [&](ColIdx j) {
    auto const col = inst.cols[static_cast<std::size_t>(j)];
    return std::any_of(col.begin(), col.end(),
                       [&](Row i) { return fix_row_coverage[static_cast<std::size_t>(i)] > 1; });
  });
  std::size_t const n_lagr = cols_to_fix.size();
  auto const added = std::max(std::size_t{1}, nrows0 / rows_per_added_col);
  greedy(inst, best_mult, fix_lagr_costs, cols_to_fix, static_cast<ColIdx>(n_lagr + added),
         flt_max);
  return n_lagr;
}

// Fixes the selected columns and keeps the multipliers of the rows that remain.
template <RowIndex Row>
void ThreePhase<Row>::fix_selected_cols(Environment const& env, BasicInstance<Row>& inst,
                                        std::size_t nrows0) {
  auto const start = Clock::now();
  std::size_t const n_lagr = select_cols_to_fix(inst, nrows0);
  fix_columns(cols_to_fix, inst, fixing, maps);

  std::size_t kept = 0;
  for (std::size_t r = 0; r < maps.new_row_idxs.size(); ++r)
    if (maps.new_row_idxs[r] != removed_row<Row>) best_mult[kept++] = best_mult[r];
  best_mult.resize(kept);

  if (env.verbose > 3) {
    auto const nfixed = static_cast<std::int64_t>(cols_to_fix.size());
    auto const ncand = static_cast<std::int64_t>(n_lagr);
    print_progress("CFIX> Fixing {} columns ({} + {}), time {:.2f}s\n\n", nfixed, ncand,
                   nfixed - ncand, seconds_since(start));
  }
}

// Prices the reduced instance (which builds the next core), then moves each multiplier
// by a random factor so that the next subgradient phase starts from a new point.
template <RowIndex Row>
float ThreePhase<Row>::perturb_mult(Environment const& env, BasicInstance<Row> const& inst) {
  float const lb = pricer(inst, best_mult, core);
  std::array<std::uint32_t, 4> s = env.rnd;
  for (float& u : best_mult) {
    // Only a start multiplier near FLT_MAX can overflow here; keep it finite so that
    // no bound or greedy score becomes NaN.
    u = std::min(u * perturbation_factor(next_random(s)), flt_max);
  }
  env.rnd = s;
  return lb;
}

template <RowIndex Row>
void ThreePhase<Row>::print_status(BasicInstance<Row> const& inst, float lb,
                                   double iter_seconds) const {
  print_progress("3PHS> Remaining rows:     {}\n", inst.rows.size());
  print_progress("3PHS> Remaining columns:  {}\n", inst.cols.size());
  print_progress("3PHS> Core instance cols: {}\n", core.cols.size());
  print_progress("3PHS> Fixed cost:         {:.2f}\n", fixing.fixed_cost);
  print_progress("3PHS> Best solution:      {:.2f}\n", best_sol.cost);
  print_progress("3PHS> Current LB:         {:.2f}\n", lb + fixing.fixed_cost);
  print_progress("3PHS> Iteration time:     {:.2f}s\n\n", iter_seconds);
}

#define CFT_INSTANTIATE(Row) template struct ThreePhase<Row>;
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
