#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cft/algorithms/cover_builders.hpp"
#include "cft/algorithms/refinement.hpp"
#include "cft/solve/lagrangian_bound.hpp"
#include "cft/solve/portfolio.hpp"
#include "cft/solve/seed_stream.hpp"
#include "cft/solve/solve_control.hpp"
#include "cft/solve/stop_signal.hpp"
#include "cft/solve/worker.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;
using cft::SolveStatus;
using cft::test::cost_of;
using cft::test::covers_all_rows;
using cft::test::make_instance;
using cft::test::output_of;
using cft::test::random_instance;

using cft::test::quiet_options;

void expect_valid(cft::Instance const& inst, cft::SolveResult const& res) {
  EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
  EXPECT_EQ(res.sol.cost, cost_of(inst, res.sol.idxs));
  EXPECT_GE(res.bound, 0.0);
  EXPECT_LE(res.bound, static_cast<double>(res.sol.cost) + 1e-9);
  EXPECT_GE(res.best_time, 0.0);
  EXPECT_LE(res.best_time, res.time);
}

TEST(seed_stream, seed_zero_first_run_is_the_fixed_state_and_other_triples_differ) {
  EXPECT_EQ(cft::seed_stream(0, 0, 0), cft::Environment{}.rnd);
  std::set<std::array<std::uint32_t, 4>> seen;
  for (std::uint64_t seed : {0ULL, 1ULL, 2ULL, 12345ULL, ~0ULL})
    for (std::uint64_t w = 0; w < 8; ++w)
      for (std::uint64_t r = 0; r < 20; ++r) seen.insert(cft::seed_stream(seed, w, r));
  EXPECT_EQ(seen.size(), 5U * 8U * 20U);
}

TEST(lagrangian_bound, sums_in_double_and_proves_by_rounding_up_integer_costs) {
  cft::Instance const inst = make_instance({{0, 1}, {1}, {0}, {1}}, {3.0F, 1.0F, 0.5F, 1.5F});
  // u = (2, 1.5): 3.5 + (3 - 3.5) + (1 - 1.5) + (0.5 - 2) = 1.
  EXPECT_EQ(cft::lagrangian_bound(inst, {2.0F, 1.5F}), 1.0);
  EXPECT_EQ(cft::lagrangian_bound(inst, {}), 0.0);  // no multipliers: the trivial bound
  EXPECT_FALSE(cft::integer_costs(inst));
  EXPECT_TRUE(cft::integer_costs(make_instance({{0}}, {4.0F})));

  struct Case {
    double cost, bound;
    bool integral, proven;
  };
  Case const cases[] = {
      {133, 132.01, true, true},   {133, 132.0, true, false}, {133, 133.0, false, true},
      {133, 132.99, false, false}, {0, 0, true, true},        {0.5, 0.5, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(fmt::format("cost {} bound {} integral {}", c.cost, c.bound, c.integral));
    EXPECT_EQ(cft::proves_optimal(c.cost, c.bound, c.integral), c.proven);
  }
}

// The bound a solve gives for a dual state: its float bound lowered by a margin for its
// sums, or that of its multipliers summed in double, whichever is higher, at least 0.
double safe_bound_of(cft::Instance const& inst, cft::DualState const& dual) {
  auto const lb = static_cast<double>(dual.lb);
  double const lowered = lb - 1e-4 * std::max(1.0, std::fabs(lb));
  return std::max({0.0, cft::lagrangian_bound(inst, dual.mults), lowered});
}

// A one-run solve's bound is the best of the bounds that its first phase gave as it went
// and of the first pass's `pass` bound: at least the latter's, above it only by a bound of
// the phase's pricings (none beats the pass's best, within the margin), and the dual
// state kept is the one that gave it.
void expect_bound_of_the_first_pass(cft::Instance const& inst, cft::SolveResult const& res,
                                    cft::DualState const& pass) {
  EXPECT_GE(res.bound, safe_bound_of(inst, pass));
  EXPECT_LE(res.dual.lb, pass.lb);
  auto const lb = static_cast<double>(pass.lb);
  EXPECT_LE(res.bound,
            std::max(safe_bound_of(inst, pass), lb + 1e-4 * std::max(1.0, std::fabs(lb))));
  EXPECT_EQ(res.bound, safe_bound_of(inst, res.dual));
}

TEST(solve, one_worker_with_seed_zero_repeats_run_exactly) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const inst = random_instance(rng, 80, 600, 0.04, 50);
    cft::CftResult const ref = cft::run(cft::test::quiet_env(), inst, cft::Solution{});
    cft::SolveOptions o = quiet_options(1);
    o.search = cft::SearchMode::lagrangian;
    cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
    EXPECT_EQ(res.sol.idxs, ref.sol.idxs);
    EXPECT_EQ(res.sol.cost, ref.sol.cost);
    EXPECT_EQ(res.runs, 1U);
    expect_bound_of_the_first_pass(inst, res, ref.dual);
    EXPECT_NE(res.status, SolveStatus::time_limit);
    EXPECT_NE(res.status, SolveStatus::interrupted);
  }
}

// A call whose first worker is worker k of a larger portfolio (one machine of several)
// runs k's plan: its seeds, and the solve path's parameters rather than the published
// ones of worker 0's first run.
TEST(solve, first_worker_runs_the_plan_of_that_worker) {
  std::mt19937 rng(3);
  cft::Instance const inst = random_instance(rng, 80, 600, 0.04, 50);
  for (std::size_t const first : {0U, 2U, 5U}) {
    SCOPED_TRACE("first worker " + std::to_string(first));
    cft::SolveOptions o = quiet_options(1);
    o.search = cft::SearchMode::lagrangian;
    o.seed = 9;
    o.first_worker = first;
    cft::RunPlan const plan = cft::plan_run(o, first, 0);
    EXPECT_EQ(plan.rnd, cft::seed_stream(9, first, 0));
    cft::Environment env = cft::test::quiet_env();
    env.rnd = plan.rnd;
    cft::SearchParams params = first == 0 ? cft::SearchParams{} : o.params;
    params.check_stop_often = true;
    cft::CftResult const ref = cft::run(env, inst, cft::Solution{}, params, cft::SearchHooks{});
    cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
    EXPECT_EQ(res.sol.idxs, ref.sol.idxs);
    EXPECT_EQ(res.sol.cost, ref.sol.cost);
    expect_bound_of_the_first_pass(inst, res, ref.dual);
  }
}

// The first phase gives the bounds of the whole instance to its hook as pricing finds
// them, before the first pass ends: each beats the one before, its multipliers give it
// (summed in double), none exceeds the optimum, and the last one before the pass ends is
// the pass's own bound.
TEST(run, the_first_phase_gives_each_better_bound_as_it_finds_it) {
  struct Case {
    char const* name;
    cft::SearchParams params;
  };
  Case const cases[] = {{"published", cft::SearchParams{}},
                        {"solve path's", cft::tuned_search_params()}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(17);
    std::size_t several = 0;  // trials whose first pass gave more than one bound
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      cft::Instance const inst = random_instance(rng, 9, 16, 0.3, 9);
      double const opt = cft::test::brute_force_optimum(inst);
      std::vector<cft::DualState> given;
      std::optional<cft::DualState> pass;
      std::size_t before_pass_end = 0;
      cft::SearchHooks hooks;
      hooks.bound_wait = 1;
      hooks.on_bound = [&](cft::DualState const& d) { given.push_back(d); };
      hooks.on_first_bound = [&](cft::DualState const& d) {
        pass = d;
        before_pass_end = given.size();
      };
      cft::run(cft::test::quiet_env(), inst, cft::Solution{}, c.params, hooks);
      ASSERT_TRUE(pass.has_value());
      ASSERT_GE(before_pass_end, 1U);
      several += before_pass_end > 1 ? 1 : 0;
      EXPECT_EQ(given[before_pass_end - 1].lb, pass->lb);
      for (std::size_t k = 0; k < given.size(); ++k) {
        SCOPED_TRACE("bound " + std::to_string(k));
        auto const lb = static_cast<double>(given[k].lb);
        double const exact = cft::lagrangian_bound(inst, given[k].mults);
        EXPECT_EQ(given[k].mults.size(), inst.rows.size());
        EXPECT_NEAR(exact, lb, 1e-5 * std::max(1.0, std::fabs(lb)));
        EXPECT_LE(exact, opt + 1e-9);
        if (k > 0) {
          EXPECT_GT(given[k].lb, given[k - 1].lb);
        }
      }
    }
    EXPECT_GT(several, 0U);
  }
}

// Pricings space the hook's calls, not the clock: a hook that takes long gets the same
// bounds as one that returns at once, so a loaded machine publishes what an idle one does.
TEST(run, the_bounds_given_do_not_depend_on_the_hooks_speed) {
  std::mt19937 rng(5);
  cft::Instance const inst = random_instance(rng, 60, 400, 0.05, 40);
  auto const given_bounds = [&](bool slow) {
    std::vector<float> lbs;
    cft::SearchHooks hooks;
    hooks.bound_wait = 4;
    hooks.on_bound = [&](cft::DualState const& d) {
      lbs.push_back(d.lb);
      if (!slow) return;
      double sum = 0.0;  // a slow hook: many passes over the instance
      for (int k = 0; k < 5000; ++k) sum += cft::lagrangian_bound(inst, d.mults);
      EXPECT_TRUE(std::isfinite(sum));
    };
    cft::run(cft::test::quiet_env(), inst, cft::Solution{}, cft::tuned_search_params(), hooks);
    return lbs;
  };
  std::vector<float> const fast = given_bounds(false);
  EXPECT_GT(fast.size(), 3U);
  EXPECT_EQ(given_bounds(true), fast);
}

// A first phase far longer than the time limit gives its bounds to the solve as it finds
// them: a progress tick sees a bound while the phase still runs, and the stop made on
// seeing it ends the solve long before the limit.
TEST(solve, the_bound_of_a_long_first_phase_is_seen_while_it_runs) {
  std::mt19937 rng(12);
  cft::Instance const inst = random_instance(rng, 200, 3000, 0.02, 20);
  cft::SolveOptions o = quiet_options(1);
  o.search = cft::SearchMode::lagrangian;
  o.exact_first_run = false;
  o.clock.time_limit = 120.0;
  o.params.first_iters_per_row = 1'000'000'000;  // no end by iterations or progress
  o.params.exit_check_period = 1'000'000'000;
  o.params.first_phase_time_share = 1.0;
  o.params.first_phase_stall_seconds = std::numeric_limits<double>::infinity();
  cft::SolveControl control;
  o.control = &control;
  o.on_tick = [&](cft::IncumbentView const& v) {
    if (v.bound > 0.0) control.request_stop();
  };
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
  expect_valid(inst, res);
  EXPECT_EQ(res.status, SolveStatus::interrupted);
  EXPECT_GT(res.bound, 0.0);
}

TEST(solve, workers_find_covers_and_bounds_that_enclose_the_optimum) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const inst = random_instance(rng, 7, 12, 0.3, 9);
    float const opt = cft::test::brute_force_optimum(inst);
    cft::SolveOptions o = quiet_options(2);
    o.seed = static_cast<std::uint64_t>(trial);
    o.runs = 3;
    o.local.max_stale_moves = 2000;  // plenty for 12 columns
    cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
    expect_valid(inst, res);
    EXPECT_EQ(res.sol.cost, opt);
    EXPECT_LE(res.bound, static_cast<double>(opt) + 1e-6);
    EXPECT_EQ(res.threads, 2U);
    EXPECT_GE(res.runs, 1U);
    EXPECT_LE(res.runs, 6U);
    // Small integer instances are proven at once or end by the search's own rules.
    if (res.status == SolveStatus::optimal) {
      EXPECT_GT(res.bound, opt - 1.0);
    }
    EXPECT_TRUE(res.status == SolveStatus::optimal || res.status == SolveStatus::finished);
  }
}

struct ModeCase {
  char const* name;
  cft::SearchMode mode;
  std::size_t threads;
};
ModeCase const mode_cases[] = {
    {"lagrangian, 1", cft::SearchMode::lagrangian, 1},
    {"local, 1", cft::SearchMode::local, 1},
    {"local, 2", cft::SearchMode::local, 2},
    {"both, 1", cft::SearchMode::both, 1},
    {"both, 2", cft::SearchMode::both, 2},
};

TEST(solve, every_search_mode_reaches_the_optimum_of_small_instances) {
  for (ModeCase const& c : mode_cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(6);
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      cft::Instance const inst = random_instance(rng, 8, 14, 0.3, trial % 2 == 0 ? 1 : 9);
      cft::SolveOptions o = quiet_options(c.threads);
      o.search = c.mode;
      o.seed = static_cast<std::uint64_t>(trial);
      o.local.max_stale_moves = 2000;
      cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
      expect_valid(inst, res);
      EXPECT_EQ(res.sol.cost, cft::test::brute_force_optimum(inst));
      // Only the three-phase runs give bounds.
      if (c.mode == cft::SearchMode::local) {
        EXPECT_EQ(res.bound, 0.0);
      }
    }
  }
}

// Options of one worker of `c`'s search mode, without a time limit: its result depends
// on `seed` only.
cft::SolveOptions one_worker_options(ModeCase const& c, std::uint64_t seed) {
  cft::SolveOptions o = quiet_options(1);
  o.search = c.mode;
  o.seed = seed;
  o.local.max_stale_moves = 20'000;
  return o;
}

TEST(solve, one_worker_without_a_time_limit_repeats_its_result_for_a_seed) {
  std::mt19937 rng(14);
  cft::Instance const inst = random_instance(rng, 150, 1500, 0.02, 100);
  for (ModeCase const& c : mode_cases) {
    if (c.threads != 1) continue;
    SCOPED_TRACE(c.name);
    cft::SolveOptions const o = one_worker_options(c, 7);
    cft::SolveResult const a = cft::solve(inst, cft::Solution{}, o);
    cft::SolveResult const b = cft::solve(inst, cft::Solution{}, o);
    expect_valid(inst, a);
    EXPECT_EQ(a.sol.idxs, b.sol.idxs);
    EXPECT_EQ(a.sol.cost, b.sol.cost);
    EXPECT_EQ(a.bound, b.bound);
  }
}

TEST(solve, pricing_threads_change_no_result) {
  // Without a time limit one worker's result depends on its seed only: a pool for pricing
  // (on every instance, however small), or one worker pricing on both threads of a solve
  // of two, must give the same covers and bounds.
  std::mt19937 rng(15);
  cft::Instance const inst = random_instance(rng, 150, 1500, 0.02, 100);
  for (ModeCase const& c : mode_cases) {
    if (c.threads != 1) continue;
    SCOPED_TRACE(c.name);
    cft::SolveOptions o = one_worker_options(c, 5);
    o.pricing_min_nonzeros = 0;
    cft::SolveResult const alone = cft::solve(inst, cft::Solution{}, o);
    expect_valid(inst, alone);
    o.pricing_threads = 3;
    cft::SolveResult const pooled = cft::solve(inst, cft::Solution{}, o);
    o.threads = 2;
    o.pricing_threads = 1;
    o.pooled_pricing_min_nonzeros = inst.cols.idxs.size();
    cft::SolveResult const one_worker = cft::solve(inst, cft::Solution{}, o);
    EXPECT_EQ(one_worker.threads, 1U);
    for (cft::SolveResult const* r : {&pooled, &one_worker}) {
      EXPECT_EQ(r->sol.idxs, alone.sol.idxs);
      EXPECT_EQ(r->sol.cost, alone.sol.cost);
      EXPECT_EQ(r->bound, alone.bound);
    }
  }
}

TEST(worker, stalled_local_searches_restart_from_a_perturbed_cover) {
  struct Perturb {
    std::size_t size;
    std::uint32_t stalls;
    std::uint32_t expected;
  };
  // Steps of 2% up to 20%, one column at least, all but one at most.
  Perturb const perturb_cases[] = {
      {1000, 0, 0}, {1000, 1, 20}, {1000, 3, 60}, {1000, 10, 200}, {1000, 50, 200},
      {10, 1, 1},   {2, 9, 1},     {1, 5, 0},     {0, 5, 0},
  };
  for (Perturb const& c : perturb_cases) {
    SCOPED_TRACE(fmt::format("size {}, stalls {}", c.size, c.stalls));
    EXPECT_EQ(cft::perturbation(c.size, c.stalls, 0.02, 0.2), c.expected);
  }
  EXPECT_EQ(cft::perturbation(10, 3, 0.5, 1.0), 9U);
  EXPECT_EQ(cft::perturbation(1000, 3, 0.0, 0.2), 0U);  // perturbation off

  struct Stall {
    double now;
    double since;
    bool expected;
  };
  // Unchanged for more than 2 s and more than half the time so far.
  Stall const stall_cases[] = {
      {1.0, 0.0, false}, {2.5, 0.0, true},    {10.0, 6.0, false},
      {10.0, 4.9, true}, {60.0, 31.0, false}, {60.0, 29.0, true},
  };
  for (Stall const& c : stall_cases) {
    SCOPED_TRACE(fmt::format("now {}, since {}", c.now, c.since));
    EXPECT_EQ(cft::stalled(c.now, c.since, 2.0, 0.5), c.expected);
  }

  // Local searches one after another, each after the first from a perturbed best cover
  // while the best stays: repeatable for a seed without a time limit.
  std::mt19937 rng(16);
  cft::Instance const inst = random_instance(rng, 100, 800, 0.03, 1);
  cft::SolveOptions o = quiet_options(1);
  o.search = cft::SearchMode::local;
  o.runs = 8;
  o.seed = 3;
  o.local.max_stale_moves = 3000;
  cft::SolveResult const a = cft::solve(inst, cft::Solution{}, o);
  cft::SolveResult const b = cft::solve(inst, cft::Solution{}, o);
  expect_valid(inst, a);
  EXPECT_EQ(a.runs, 8U);
  EXPECT_EQ(a.sol.idxs, b.sol.idxs);

  // Under a time limit a stalled search ends by itself, though no move limit would end it:
  // here at once, so the worker makes run after run.
  o.runs = 0;
  o.local.max_stale_moves = std::numeric_limits<std::uint64_t>::max();
  o.clock = cft::SolveClock{};
  o.clock.time_limit = 0.3;
  o.stall_seconds = 0.0;
  o.stall_share = 0.0;
  cft::SolveResult const timed = cft::solve(inst, cft::Solution{}, o);
  expect_valid(inst, timed);
  EXPECT_GE(timed.runs, 2U);
}

TEST(worker, the_rare_rows_greedy_gives_a_cover_without_redundant_columns) {
  // Row 4 has one column, row 3 two and rows 0-2 four: the column of rows 3 and 4 (key
  // 1/2 + 1) goes before the one of rows 0-3 (3/4 + 1/2), which the plain greedy takes
  // first for its four rows; then column 0 and column 8 tie at 3/4, the lower index wins.
  cft::Instance const small = make_instance(
      {{0, 1, 2}, {3, 4}, {0}, {1}, {2}, {0}, {1}, {2}, {0, 1, 2, 3}}, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  auto const never = [] { return false; };
  auto const picked = cft::rare_rows_cover(small, never);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->idxs, (std::vector<ColIdx>{0, 1}));
  EXPECT_EQ(picked->cost, 2.0F);

  // Every cost kind: a cover, its columns increasing, none redundant, the cost their sum.
  std::mt19937 rng(21);
  for (int max_cost : {1, 1, 20, 0}) {
    SCOPED_TRACE(fmt::format("max cost {}", max_cost));
    cft::Instance inst = random_instance(rng, 60, 400, 0.05, std::max(max_cost, 1));
    if (max_cost == 0) {  // a third of the columns free
      for (std::size_t j = 0; j < inst.costs.size(); j += 3) inst.costs[j] = 0.0F;
    }
    auto const sol = cft::rare_rows_cover(inst, never);
    ASSERT_TRUE(sol);
    EXPECT_TRUE(covers_all_rows(inst, sol->idxs));
    EXPECT_EQ(sol->cost, cost_of(inst, sol->idxs));
    for (std::size_t p = 0; p < sol->idxs.size(); ++p) {
      if (p > 0) {
        EXPECT_LT(sol->idxs[p - 1], sol->idxs[p]);
      }
      std::vector<ColIdx> fewer = sol->idxs;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(p));
      EXPECT_FALSE(covers_all_rows(inst, fewer)) << "column " << sol->idxs[p] << " is redundant";
    }
  }

  // A stop ends it without a cover.
  EXPECT_FALSE(cft::rare_rows_cover(small, [] { return true; }));
}

TEST(solve, the_local_search_improves_a_given_cover_of_every_column) {
  std::mt19937 rng(15);
  cft::Instance const inst = random_instance(rng, 40, 200, 0.05, 20);
  cft::Solution all;
  for (std::size_t j = 0; j < inst.cols.size(); ++j) {
    all.idxs.push_back(static_cast<ColIdx>(j));
    all.cost += inst.costs[j];
  }
  cft::SolveOptions o = quiet_options(1);
  o.search = cft::SearchMode::local;
  o.local.max_stale_moves = 5000;
  cft::SolveResult const res = cft::solve(inst, all, o);
  expect_valid(inst, res);
  EXPECT_LT(res.sol.cost, all.cost);
  // No column of the result is redundant.
  for (std::size_t p = 0; p < res.sol.idxs.size(); ++p) {
    std::vector<ColIdx> fewer = res.sol.idxs;
    fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(p));
    EXPECT_FALSE(covers_all_rows(inst, fewer)) << "column " << res.sol.idxs[p] << " is redundant";
  }
}

TEST(solve, an_instance_without_rows_is_solved_by_no_columns) {
  cft::Instance const inst = make_instance({{}, {}}, {1.0F, 2.0F});
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, quiet_options(2));
  EXPECT_TRUE(res.sol.idxs.empty());
  EXPECT_EQ(res.sol.cost, 0.0F);
  EXPECT_EQ(res.bound, 0.0);
  EXPECT_EQ(res.status, SolveStatus::optimal);
}

TEST(solve, a_time_limit_keeps_every_worker_restarting_until_it_ends) {
  std::mt19937 rng(8);
  cft::Instance const inst = random_instance(rng, 60, 500, 0.04, 1);
  struct Case {
    const char* what;
    cft::RestartPolicy policy;
  };
  Case const cases[] = {{"scratch", cft::RestartPolicy::scratch},
                        {"incumbent", cft::RestartPolicy::from_incumbent},
                        {"alternate", cft::RestartPolicy::alternate},
                        {"local search", cft::RestartPolicy::local}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::SolveOptions o = quiet_options(2);
    o.env.heur_iters = 5;
    o.local.max_stale_moves = 2000;
    // A limit no run reaches: the workers restart until the control stops them, which it
    // does once they have made three runs between them.
    o.clock.time_limit = 600.0;
    o.restarts = c.policy;
    cft::SolveControl control;
    o.control = &control;
    std::vector<cft::IncumbentView> ticks;
    o.on_tick = [&](cft::IncumbentView const& v) {
      ticks.push_back(v);
      if (v.runs >= 3) control.request_stop();
    };
    cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
    expect_valid(inst, res);
    // Unit costs on random rows leave a gap that the bound rarely closes.
    ASSERT_EQ(res.status, SolveStatus::interrupted);
    EXPECT_GE(res.runs, 3U);
    ASSERT_FALSE(ticks.empty());
    EXPECT_LE(ticks.back().runs, res.runs);
  }
}

// The shared state counts the three-phase runs whose first pass has ended apart from the
// bounds, which the first subgradient phase gives long before: the handover to a proof
// waits for that count.
TEST(solve, the_end_of_a_first_pass_is_counted) {
  std::mt19937 rng(12);
  cft::Instance const inst = random_instance(rng, 60, 500, 0.04, 1);
  cft::SolveOptions o = quiet_options(1);
  o.search = cft::SearchMode::lagrangian;
  o.env.heur_iters = 5;
  o.runs = 50;  // were no pass counted, the runs would end and the status be "finished"
  o.clock.time_limit = 600.0;
  cft::SolveControl control;
  o.control = &control;
  std::uint64_t passes = 0;
  o.on_tick = [&](cft::IncumbentView const& v) {
    passes = v.passes;
    if (v.passes >= 1) control.request_stop();
  };
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
  expect_valid(inst, res);
  EXPECT_EQ(res.status, SolveStatus::interrupted);
  EXPECT_GE(passes, 1U);
}

TEST(solve, the_time_limit_ends_the_restarts) {
  std::mt19937 rng(8);
  cft::Instance const inst = random_instance(rng, 60, 500, 0.04, 1);
  cft::SolveOptions o = quiet_options(2);
  o.env.heur_iters = 5;
  o.clock.time_limit = 0.3;
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
  expect_valid(inst, res);
  EXPECT_EQ(res.status, SolveStatus::time_limit);
  EXPECT_GE(res.time, 0.3);
  EXPECT_GE(res.runs, 1U);
}

TEST(solve, a_spent_time_limit_still_gives_a_cover) {
  std::mt19937 rng(9);
  cft::Instance const inst = random_instance(rng, 150, 1500, 0.02, 100);
  cft::SolveOptions o = quiet_options(2);
  o.clock.time_limit = 1.0;
  o.clock.start -= std::chrono::seconds(2);  // reading took longer than the limit
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
  expect_valid(inst, res);
  EXPECT_EQ(res.runs, 1U);
  EXPECT_EQ(res.status, SolveStatus::time_limit);
}

TEST(solve, a_control_stops_its_own_solve_with_the_best_cover) {
  std::mt19937 rng(10);
  cft::Instance const inst = random_instance(rng, 400, 8000, 0.02, 100);
  cft::SolveOptions o = quiet_options(2);
  o.clock.time_limit = 600.0;
  cft::SolveControl control;
  o.control = &control;
  o.on_tick = [&](cft::IncumbentView const& v) {
    if (v.has_cover) control.request_stop();
  };
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
  expect_valid(inst, res);
  EXPECT_EQ(res.status, SolveStatus::interrupted);
  EXPECT_TRUE(control.stop_requested());

  // The request lasts: a solve given the stopped control ends before any run.
  o.on_tick = nullptr;
  cft::SolveResult const again = cft::solve(inst, cft::Solution{}, o);
  EXPECT_EQ(again.status, SolveStatus::interrupted);
  EXPECT_EQ(again.runs, 0U);
  EXPECT_TRUE(again.sol.idxs.empty());
}

TEST(solve, an_interrupt_stops_the_solve_at_the_next_tick) {
  std::mt19937 rng(10);
  cft::Instance const inst = random_instance(rng, 400, 8000, 0.02, 100);
  cft::SolveOptions o = quiet_options(2);
  o.clock.time_limit = 600.0;
  std::atomic<bool> cover{false};
  o.on_tick = [&](cft::IncumbentView const& v) { cover = v.has_cover; };
  o.interrupt = [&] { return cover.load(); };
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
  expect_valid(inst, res);
  EXPECT_EQ(res.status, SolveStatus::interrupted);
}

// Solves on several threads at once: one proven at once again and again, one ended by
// its time limit and one by its control, which is asked only after the others have
// ended. Each keeps its own status.
TEST(solve, solves_at_once_keep_their_own_stop_state) {
  std::mt19937 rng(10);
  cft::Instance const big = random_instance(rng, 400, 8000, 0.02, 100);
  cft::Instance const tiny = make_instance({{0}, {1}}, {1.0F, 1.0F});
  cft::Instance const unit = random_instance(rng, 60, 500, 0.04, 1);

  cft::SolveControl control;
  std::atomic<bool> has_cover{false};
  cft::SolveOptions long_options = quiet_options(1);
  long_options.clock.time_limit = 600.0;
  long_options.control = &control;
  long_options.on_tick = [&](cft::IncumbentView const& v) {
    if (v.has_cover && !has_cover.exchange(true)) has_cover.notify_all();
  };
  cft::SolveResult long_result;
  std::thread long_solve([&] { long_result = cft::solve(big, cft::Solution{}, long_options); });
  has_cover.wait(false);

  std::vector<SolveStatus> tiny_status;
  cft::SolveResult limited;
  std::thread others([&] {
    cft::SolveOptions o = quiet_options(1);
    o.env.heur_iters = 5;
    o.clock.time_limit = 0.2;
    limited = cft::solve(unit, cft::Solution{}, o);
  });
  for (int k = 0; k < 3; ++k)
    tiny_status.push_back(cft::solve(tiny, cft::Solution{}, quiet_options(2)).status);
  others.join();
  EXPECT_TRUE(control.linked());  // the long solve still runs
  control.request_stop();
  long_solve.join();

  EXPECT_EQ(tiny_status, std::vector<SolveStatus>(3, SolveStatus::optimal));
  EXPECT_EQ(limited.status, SolveStatus::time_limit);
  expect_valid(big, long_result);
  EXPECT_EQ(long_result.status, SolveStatus::interrupted);
}

TEST(solve, a_worker_thread_that_cannot_start_ends_the_started_ones_and_throws) {
  std::mt19937 rng(10);
  cft::Instance const inst = random_instance(rng, 400, 8000, 0.02, 100);
  cft::SolveOptions o = quiet_options(4);
  o.clock.time_limit = 600.0;  // the started workers run until they are stopped
  std::size_t started = 0;
  o.start_thread = [&](std::function<void()> body) {
    if (started == 2)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    ++started;
    return std::thread(std::move(body));
  };
  cft::test::expect_throw_message<std::runtime_error>(
      [&] { cft::solve(inst, cft::Solution{}, o); },
      "Cannot start worker thread 3 of 4: Resource temporarily unavailable.");
  EXPECT_EQ(started, 2U);
}

TEST(solve, progress_lines_go_to_the_sink_tagged_by_worker) {
  std::mt19937 rng(12);
  cft::Instance const inst = random_instance(rng, 80, 800, 0.03, 1);
  cft::SolveOptions o = quiet_options(2);
  o.env.verbose = 3;
  std::vector<std::string> lines;
  o.on_line = [&](std::string_view line) { lines.emplace_back(line); };
  std::string const out = output_of([&] { cft::solve(inst, cft::Solution{}, o); });
  EXPECT_EQ(out, "");
  ASSERT_FALSE(lines.empty());
  std::set<std::string> tags;
  for (auto const& line : lines) tags.insert(line.substr(0, 4));
  // Worker 1 may find worker 0's cover proven before its first run.
  EXPECT_TRUE(tags.count("[0] "));
  tags.erase("[1] ");
  EXPECT_EQ(tags, std::set<std::string>{"[0] "});
}

TEST(solve, refuses_what_it_cannot_search_before_any_worker_starts) {
  cft::Instance const inst = make_instance({{0}, {1}}, {1.0F, 1.0F});
  cft::SolveControl busy;
  cft::StopSignal other_solve;
  cft::ControlLink const link(&busy, other_solve);
  struct Case {
    char const* what;
    cft::Solution initial;
    std::size_t threads;
    cft::SolveControl* control;
    std::string message;
    std::size_t pricing_threads = 1;
  };
  Case const cases[] = {
      {"initial solution", cft::Solution{{0}, 1.0F}, 2, nullptr,
       "Initial solution does not cover row 1."},
      {"too many threads", cft::Solution{}, cft::max_threads + 1, nullptr,
       "threads must be at most 1024, got 1025."},
      {"a control in use", cft::Solution{}, 1, &busy,
       "This SolveControl is in use by another solve; give each its own."},
      {"too many pricing threads", cft::Solution{}, 1, nullptr,
       "pricing_threads must be at most 1024, got 1025.", cft::max_threads + 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::SolveOptions o = quiet_options(c.threads);
    o.control = c.control;
    o.pricing_threads = c.pricing_threads;
    o.start_thread = [](std::function<void()> const&) -> std::thread {
      throw std::logic_error("no worker may start");
    };
    cft::test::expect_throw_message<std::invalid_argument>([&] { cft::solve(inst, c.initial, o); },
                                                           c.message);
  }
}

}  // namespace

namespace {

cft::Solution cover_of(float cost, std::vector<ColIdx> cols = {0}) {
  cft::Solution s;
  s.idxs = std::move(cols);
  s.cost = cost;
  return s;
}

struct RuleCase {
  char const* name;
  cft::StopRules rules;
  bool integral;
  float cost;
  double bound;
  std::optional<SolveStatus> expected;
};

}  // namespace

// The shared state says why a solve should end: a proof first, then the caller's target
// (within the costs' precision), then the caller's gap, with the bound as the caller sees
// it (rounded up for whole-number costs).
TEST(incumbent, the_stop_rules_say_why_a_solve_should_end) {
  double const none = -std::numeric_limits<double>::infinity();
  std::vector<RuleCase> const cases = {
      {"no rules", {}, true, 10.0F, 9.0, std::nullopt},
      {"target met within precision",
       {-1.0, 10.0},
       false,
       10.000001F,
       0.0,
       SolveStatus::target_reached},
      {"target missed", {-1.0, 10.0}, false, 10.1F, 0.0, std::nullopt},
      {"gap met once the bound is rounded up",
       {0.1, none},
       true,
       10.0F,
       8.95,
       SolveStatus::gap_reached},
      {"gap missed without rounding", {0.1, none}, false, 10.0F, 8.95, std::nullopt},
      {"no bound yet: a gap of 1", {0.5, none}, true, 10.0F, 0.0, std::nullopt},
      {"a proof outranks both", {0.5, 100.0}, true, 10.0F, 9.5, SolveStatus::optimal},
  };
  for (RuleCase const& c : cases) {
    SCOPED_TRACE(c.name);
    cft::SharedIncumbent inc(cft::Solution{}, 0.0, c.integral, nullptr, c.rules);
    EXPECT_EQ(inc.verdict(), std::nullopt);  // no cover: no rule applies
    cft::Origin const by{cft::Method::lagrangian, 0};
    EXPECT_EQ(inc.offer_plain_bound(c.bound, 0.5, by), std::nullopt);
    EXPECT_EQ(inc.offer_cover(cover_of(c.cost), 1.0, by), c.expected);
    EXPECT_EQ(inc.verdict(), c.expected);
  }
}

TEST(incumbent, a_starting_cover_that_meets_a_rule_is_its_verdict_and_first_trace_point) {
  cft::SharedIncumbent const inc(cover_of(7.0F), 0.0, true, nullptr, {-1.0, 7.0}, 0.25);
  EXPECT_EQ(inc.verdict(), SolveStatus::target_reached);
  std::vector<cft::TracePoint> const trace = inc.trace();
  ASSERT_EQ(trace.size(), 1U);
  EXPECT_EQ(trace[0].time, 0.25);
  EXPECT_EQ(trace[0].cost, 7.0);
  EXPECT_EQ(trace[0].origin.method, cft::Method::initial);
}

// A long solve's trace stays bounded: its first and last points and every better cover
// stay, the bound points are thinned, and each point keeps its values and origin.
TEST(incumbent, the_trace_is_bounded_and_keeps_every_cover_and_both_ends) {
  cft::SharedIncumbent inc(cft::Solution{}, 0.0, false);
  std::size_t const bounds = 20 * cft::trace_capacity;
  std::size_t covers = 0;
  double now = 0.0;
  for (std::size_t k = 0; k < bounds; ++k) {
    now += 0.001;
    inc.offer_bound(cft::DualState{}, static_cast<double>(k + 1) * 1e-3, now,
                    {cft::Method::lagrangian, k % 3});
    if (k % 1000 == 0) {
      now += 0.001;
      inc.offer_cover(cover_of(1e6F - static_cast<float>(k)), now, {cft::Method::local_search, 1});
      ++covers;
    }
  }
  std::vector<cft::TracePoint> const trace = inc.trace();
  EXPECT_LT(trace.size(), cft::trace_capacity);
  EXPECT_GT(trace.size(), cft::trace_capacity / 4);
  EXPECT_EQ(trace.front().bound, 1e-3);
  EXPECT_EQ(trace.back().bound, static_cast<double>(bounds) * 1e-3);
  EXPECT_EQ(trace.back().time, now);
  std::size_t kept_covers = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    cft::TracePoint const& t = trace[i];
    if (i > 0) {
      EXPECT_GT(t.time, trace[i - 1].time);
      EXPECT_GE(t.bound, trace[i - 1].bound);
      EXPECT_LE(t.cost, trace[i - 1].cost);
    }
    if (t.cover) {
      ++kept_covers;
      EXPECT_EQ(t.origin.method, cft::Method::local_search);
    } else {
      EXPECT_EQ(t.origin.method, cft::Method::lagrangian);
      // A bound point's worker is the one that gave that bound.
      auto const k = static_cast<std::size_t>(std::llround(t.bound * 1e3)) - 1;
      EXPECT_EQ(t.origin.worker, k % 3);
    }
  }
  EXPECT_EQ(kept_covers, covers);
}

// Two workers read the clock before taking the lock, so offers may arrive out of time
// order: the trace and the found covers still keep time order.
TEST(incumbent, offers_arriving_out_of_time_order_keep_the_trace_in_order) {
  cft::SharedIncumbent inc(cft::Solution{}, 0.0, true);
  inc.keep_found();
  inc.offer_cover(cover_of(9.0F), 0.5, {cft::Method::lagrangian, 0});
  inc.offer_bound(cft::DualState{}, 1.0, 0.4, {cft::Method::lagrangian, 1});
  inc.offer_cover(cover_of(8.0F), 0.3, {cft::Method::local_search, 1});
  std::vector<cft::TracePoint> const trace = inc.trace();
  ASSERT_EQ(trace.size(), 3U);
  for (std::size_t i = 1; i < trace.size(); ++i) EXPECT_GE(trace[i].time, trace[i - 1].time);
  std::vector<cft::FoundCover> const found = inc.take_found();
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[1].time, 0.5);
  EXPECT_EQ(inc.view().best_time, 0.5);
}

// The better covers wait for the caller in the order found, each once, with its origin;
// beyond the capacity the oldest go.
TEST(incumbent, the_better_covers_wait_for_the_caller_in_order) {
  cft::SharedIncumbent inc(cft::Solution{}, 0.0, true);
  inc.offer_cover(cover_of(9.0F), 0.1, {cft::Method::lagrangian, 0});  // before keep_found
  inc.keep_found();
  inc.offer_cover(cover_of(8.0F), 0.2, {cft::Method::local_search, 1});
  inc.offer_cover(cover_of(8.5F), 0.3, {cft::Method::lagrangian, 0});  // not better
  inc.offer_cover(cover_of(7.0F), 0.4, {cft::Method::mip, 2});
  std::vector<cft::FoundCover> const found = inc.take_found();
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].sol.cost, 8.0F);
  EXPECT_EQ(found[0].time, 0.2);
  EXPECT_EQ(found[0].origin.method, cft::Method::local_search);
  EXPECT_EQ(found[1].sol.cost, 7.0F);
  EXPECT_EQ(found[1].origin.worker, 2U);
  EXPECT_TRUE(inc.take_found().empty());
  for (std::size_t k = 0; k < cft::found_capacity + 5; ++k)
    inc.offer_cover(cover_of(6.0F - static_cast<float>(k) * 1e-3F), 1.0, {});
  std::vector<cft::FoundCover> const many = inc.take_found();
  ASSERT_EQ(many.size(), cft::found_capacity);
  EXPECT_EQ(many.back().sol.cost, inc.best()->cost);
}

// The rules end a solve of any number of workers at the first cover that meets them, with
// their status; every better cover reaches on_cover before solve returns.
TEST(solve, a_stop_rule_ends_the_solve_with_its_status_on_any_number_of_workers) {
  std::mt19937 rng(21);
  cft::Instance const inst = random_instance(rng, 200, 2000, 0.03, 1);
  for (std::size_t threads : {1U, 2U, 3U}) {
    for (bool const by_gap : {false, true}) {
      SCOPED_TRACE(fmt::format("{} threads, {}", threads, by_gap ? "gap" : "target"));
      cft::SolveOptions o = quiet_options(threads);
      o.env.heur_iters = 1'000'000'000;  // the search cannot end by its own rules
      o.clock.time_limit = 600.0;        // a safety net: the rule ends it first
      if (by_gap)
        o.stop_rules.gap = 1.0;
      else
        o.stop_rules.target = 1e9;
      std::vector<cft::FoundCover> told;
      o.on_cover = [&](cft::FoundCover const& f) { told.push_back(f); };
      cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
      expect_valid(inst, res);
      EXPECT_EQ(res.status, by_gap ? SolveStatus::gap_reached : SolveStatus::target_reached);
      ASSERT_FALSE(told.empty());
      EXPECT_EQ(told.back().sol.cost, res.sol.cost);
      for (cft::FoundCover const& f : told) EXPECT_LT(f.origin.worker, threads);
      EXPECT_FALSE(res.trace.empty());
    }
  }
}

TEST(solve, a_stop_rule_that_is_no_number_is_refused) {
  cft::Instance const inst = make_instance({{0}}, {1.0F});
  cft::SolveOptions o = quiet_options(1);
  o.stop_rules.gap = std::numeric_limits<double>::quiet_NaN();
  cft::test::expect_throw_message<std::invalid_argument>(
      [&] { cft::solve(inst, cft::Solution{}, o); }, "gap must be a finite number, got nan.");
}
