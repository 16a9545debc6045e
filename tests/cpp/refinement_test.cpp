/*
 * Runs cft::run end to end on small handmade and seeded random instances and checks the cover, its
 * cost, the dual bound and the multipliers it returns. A test builds an instance, takes an
 * environment from quiet_env, calls run, and compares the result with a brute-force optimum, a
 * second run or a table of expected values. The environment carries settings and a random
 * generator that run advances, so tests that compare two runs give each its own. Tests of the
 * stopping rules capture the log and count its lines, since the number of passes is not read from
 * the result. Inputs that must be refused are made by spoiling one valid instance, and are matched
 * by exception type and message.
 */
#include "cft/algorithms/refinement.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/cover_util.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;
using cft::test::cost_of;
using cft::test::count_of;
using cft::test::covers_all_rows;
using cft::test::make_instance;
using cft::test::output_of;
using cft::test::random_instance;

using cft::test::flt_max;
using cft::test::quiet_env;
using cft::test::singletons;

// Every result must be a cover of the input whose cost is the sum of its columns, with a
// bound that does not exceed it.
void expect_valid_result(cft::Instance const& inst, cft::CftResult const& res) {
  EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
  // The comparison is exact, so run has to report the same float that cost_of gets from the
  // returned columns, with no tolerance for drift.
  EXPECT_EQ(res.sol.cost, cost_of(inst, res.sol.idxs));
  EXPECT_LE(res.dual.lb, res.sol.cost);
  // There is one multiplier for each row of the input, even when the search itself has fixed
  // columns and gone on with fewer rows.
  EXPECT_EQ(res.dual.mults.size(), inst.rows.size());
}

// Used to show that run leaves its input alone. Both idxs and begs are compared because equal idxs
// can still be split into columns at different places, and rows is compared because it is stored
// separately from the columns.
void expect_same_instance(cft::Instance const& a, cft::Instance const& b) {
  EXPECT_EQ(a.cols.idxs, b.cols.idxs);
  EXPECT_EQ(a.cols.begs, b.cols.begs);
  EXPECT_EQ(a.rows, b.rows);
  EXPECT_EQ(a.costs, b.costs);
}

TEST(run, finds_the_optimum_of_tiny_instances) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const inst = random_instance(rng, 6, 10, 0.3, 20);
    // The copy is taken before the run, so that a change made to the input during the search would
    // show up in the comparison afterwards.
    cft::Instance const before = inst;
    cft::Environment env = quiet_env();
    cft::CftResult const res = cft::run(env, inst, cft::Solution{});
    expect_valid_result(inst, res);
    // Exhaustive checking is affordable here: 10 columns have only 1024 subsets.
    EXPECT_EQ(res.sol.cost, cft::test::brute_force_optimum(inst));
    expect_same_instance(inst, before);
  }
}

// Phases shorter than the pricing period must still price once: otherwise the core never
// sees the columns beyond each row's first five and the bound stays -FLT_MAX.
TEST(run, prices_every_phase_so_tiny_instances_reach_the_optimum_with_a_real_bound) {
  // Only column 7 costs 0, and it is the eighth column of the single row, so it lies beyond the
  // first five. The search can reach cost 0 only if pricing brings that column into the core;
  // without it the best cost would be 1, from column 0 or 3.
  cft::Instance const one_row =
      make_instance({{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}}, {1, 2, 2, 1, 2, 2, 1, 0});
  cft::Environment env = quiet_env();
  cft::CftResult const res = cft::run(env, one_row, cft::Solution{});
  EXPECT_EQ(res.sol.idxs, std::vector<ColIdx>{7});
  EXPECT_EQ(res.sol.cost, 0.0F);
  EXPECT_EQ(res.dual.lb, 0.0F);

  std::mt19937 rng(300);
  std::uniform_int_distribution<int> rows(1, 7);
  std::uniform_int_distribution<int> cols(2, 12);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const inst = random_instance(rng, rows(rng), cols(rng), 0.3, 9);
    // A new environment for each trial keeps the outcome independent of how many random numbers
    // earlier trials drew, so a failing trial does not hinge on the runs before it.
    cft::Environment fresh = quiet_env();
    cft::CftResult const r = cft::run(fresh, inst, cft::Solution{});
    float const opt = cft::test::brute_force_optimum(inst);
    EXPECT_TRUE(covers_all_rows(inst, r.sol.idxs));
    EXPECT_EQ(r.sol.cost, cost_of(inst, r.sol.idxs));
    EXPECT_EQ(r.sol.cost, opt);
    EXPECT_GT(r.dual.lb, -flt_max);
    // The bound is computed in floats, so rounding may put it slightly above the optimum; the
    // margin allows for that without accepting a bound that is really too high.
    EXPECT_LE(r.dual.lb, opt + 1e-4F);
  }
}

TEST(run, returns_valid_covers_on_random_instances) {
  struct Case {
    int rows, cols;
    double density;
    int max_cost;
  };
  // These instances have 60 to 1500 columns, too many to enumerate, so the test asks for a valid
  // cover and bound and not for the optimum.
  Case const cases[] = {{20, 60, 0.1, 100},
                        {50, 300, 0.05, 100},
                        {80, 800, 0.03, 1},
                        {120, 1500, 0.02, 50},
                        {300, 400, 0.01, 10}};
  std::mt19937 rng(11);
  for (Case const& c : cases) {
    // The generator is shared by all trials and cases, so each trial draws a different instance;
    // reordering the cases changes the instances they get.
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(fmt::format("{}x{} cost<={} trial {}", c.rows, c.cols, c.max_cost, trial));
      cft::Instance const inst = random_instance(rng, c.rows, c.cols, c.density, c.max_cost);
      cft::Environment env = quiet_env();
      expect_valid_result(inst, cft::run(env, inst, cft::Solution{}));
    }
  }
}

// A column that lists a row twice covers it once: the search runs on a copy without the
// repeats, so it takes the same path as on the instance that lists every row once.
TEST(run, searches_repeated_rows_as_if_listed_once) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const plain = random_instance(rng, 30, 120, 0.08, 20);
    cft::Instance const repeated = cft::test::with_repeated_rows(rng, plain, 0.3);
    // The copy is of the instance with repeats, so the last check shows that removing them does
    // not alter the caller's data.
    cft::Instance const before = repeated;
    // Two environments are needed: run advances the generator, and with a shared one the second
    // search would start from another random state and could take a different path.
    cft::Environment env_a = quiet_env();
    cft::Environment env_b = quiet_env();
    cft::CftResult const a = cft::run(env_a, plain, cft::Solution{});
    cft::CftResult const b = cft::run(env_b, repeated, cft::Solution{});
    EXPECT_EQ(b.sol.idxs, a.sol.idxs);
    EXPECT_EQ(b.sol.cost, a.sol.cost);
    EXPECT_EQ(b.dual.lb, a.dual.lb);
    EXPECT_EQ(b.dual.mults, a.dual.mults);
    expect_same_instance(repeated, before);
  }
}

TEST(run, fresh_environments_repeat_a_run_and_a_reused_one_continues_its_random_sequence) {
  std::mt19937 rng(3);
  cft::Instance const inst = random_instance(rng, 60, 400, 0.05, 30);
  cft::Environment first = quiet_env();
  cft::Environment second = quiet_env();
  cft::CftResult const a = cft::run(first, inst, cft::Solution{});
  cft::CftResult const b = cft::run(second, inst, cft::Solution{});
  EXPECT_EQ(a.sol.idxs, b.sol.idxs);
  EXPECT_EQ(a.sol.cost, b.sol.cost);
  EXPECT_EQ(a.dual.mults, b.dual.mults);
  EXPECT_EQ(a.dual.lb, b.dual.lb);
  // Equal generator states mean more than equal results: both runs also consumed the random
  // sequence to the same point.
  EXPECT_EQ(first.rnd, second.rnd);
  EXPECT_NE(first.rnd, cft::Environment{}.rnd);

  // Copied before the next call, because run advances the generator inside the environment it is
  // given.
  auto const after_one = first.rnd;
  cft::CftResult const c = cft::run(first, inst, cft::Solution{});
  expect_valid_result(inst, c);
  // A reused environment must move on from where the first run left it. If run reset the generator
  // at its start, the state would end up equal to after_one again.
  EXPECT_NE(first.rnd, after_one);
  // The dual state comes from the first subgradient phase, before any random draw.
  EXPECT_EQ(c.dual.mults, a.dual.mults);
}

TEST(run, keeps_an_initial_solution_unless_a_strictly_cheaper_one_is_found) {
  // Rows 0..3. Optimum: {0, 1} at cost 4; every column listed once in `all`.
  cft::Instance const inst =
      make_instance({{0, 1}, {2, 3}, {0}, {1}, {2}, {3}, {0, 1, 2, 3}}, {2, 2, 3, 3, 3, 3, 9});
  // One environment serves all four calls, so each starts from a different random state. The
  // expected values hold regardless, as they follow from the optimum and the initial solution.
  cft::Environment env = quiet_env();

  // An optimal initial solution is returned as given, in its order and with its cost.
  cft::Solution const optimal{{1, 0}, 4.0F};
  cft::CftResult const kept = cft::run(env, inst, optimal);
  // The columns were given as 1, 0, so a search that sorted them or swapped in its own equally
  // cheap cover would be noticed.
  EXPECT_EQ(kept.sol.idxs, optimal.idxs);
  EXPECT_EQ(kept.sol.cost, 4.0F);

  // A dearer one is replaced by the optimum.
  cft::CftResult const replaced = cft::run(env, inst, cft::Solution{{2, 3, 4, 5}, 12.0F});
  // The initial cover of four single-row columns costs 3 + 3 + 3 + 3 = 12, while columns 0 and 1
  // cover the same rows for 2 + 2 = 4.
  expect_valid_result(inst, replaced);
  EXPECT_EQ(replaced.sol.cost, 4.0F);

  // Its cost is taken as given: one that claims to be cheaper than anything is kept.
  cft::CftResult const claimed = cft::run(env, inst, cft::Solution{{6}, 1.0F});
  // Column 6 really costs 9, but the best cover found costs 4, which is not below the claimed 1.
  // The general validity check is left out because the returned cost does not match the sum of the
  // columns.
  EXPECT_EQ(claimed.sol.idxs, std::vector<ColIdx>{6});
  EXPECT_EQ(claimed.sol.cost, 1.0F);

  // Without columns it stands for no initial solution, whatever its cost.
  cft::CftResult const ignored = cft::run(env, inst, cft::Solution{{}, 1.0F});
  expect_valid_result(inst, ignored);
  // Had the empty list counted as a solution, its cost of 1 would have beaten the optimum of 4 and
  // been returned.
  EXPECT_EQ(ignored.sol.cost, 4.0F);
}

TEST(run, stops_on_the_first_bound_or_once_fixing_leaves_no_row) {
  cft::Instance const inst = singletons(40);

  // The first pass proves its cover optimal: no refinement pass, so no REFN line.
  cft::Environment env = quiet_env();
  // The second half of the test reuses this environment and does get REFN lines, so the empty
  // output of the first run means that no refinement pass took place, not that the lines were
  // silenced.
  env.verbose = 2;
  cft::CftResult res;
  std::string out = output_of([&] { res = cft::run(env, inst, cft::Solution{}); });
  expect_valid_result(inst, res);
  EXPECT_EQ(res.sol.cost, 40.0F);
  EXPECT_EQ(res.dual.lb, 40.0F);
  EXPECT_EQ(out, "");

  // With half the bound as stop bound, passes go on without improvement while the fixed
  // fraction grows, until the whole cover is fixed and no row is left.
  env.beta = 0.5F;
  out = output_of([&] { res = cft::run(env, inst, cft::Solution{}); });
  expect_valid_result(inst, res);
  EXPECT_EQ(res.sol.cost, 40.0F);
  // The cover costs 40 and the stop bound is 0.5 * 40 = 20, so the cost cannot reach it and the
  // loop has to end by running out of rows.
  EXPECT_GT(count_of(out, "REFN>"), 4U);
  // The space before the 0 keeps figures such as 10% or 50% from matching, so this counts only
  // lines with no free row.
  EXPECT_EQ(count_of(out, "free rows 0%"), 1U);
  auto const last = out.rfind("REFN>");
  // Searching from the last REFN line onwards shows that the pass without free rows is the final
  // one.
  EXPECT_NE(out.find("free rows 0%", last), std::string::npos);
  // Starting the backward search at last - 1 skips the final REFN line and finds the one before
  // it, so the full fixed cost must appear within the last two passes.
  EXPECT_NE(out.find("Fixed cost 40.00", out.rfind("REFN>", last - 1)), std::string::npos);
}

TEST(run, time_limit_or_stop_request_ends_the_search_after_the_first_iteration) {
  std::mt19937 rng(5);
  cft::Instance const inst = random_instance(rng, 100, 1000, 0.03, 100);
  // A spent time limit, and a stop request through the hooks (the solve path's), end
  // the search alike: one three-phase iteration, no refinement pass.
  for (bool const by_hook : {false, true}) {
    SCOPED_TRACE(by_hook ? "stop request" : "time limit");
    cft::Environment env = quiet_env(3);
    // The flag is already set when the search begins, yet a valid cover is still expected: the
    // first iteration runs to its end before the request takes effect. The hooks hold only a
    // pointer, so the flag has to outlive the call.
    std::atomic<bool> const stop{true};
    cft::SearchHooks hooks;
    if (by_hook)
      hooks.stop = &stop;
    else
      env.time_limit = 0.0;
    cft::CftResult res;
    std::string const out =
        output_of([&] { res = cft::run(env, inst, cft::Solution{}, cft::SearchParams{}, hooks); });
    expect_valid_result(inst, res);
    EXPECT_EQ(count_of(out, "3PHS> Three-phase iteration"), 1U);
    EXPECT_EQ(count_of(out, "REFN>"), 0U);
  }
}

TEST(run, handles_degenerate_instances_without_nan_in_its_lines) {
  struct Case {
    const char* what;
    std::vector<std::vector<RowIdx>> cols;
    std::vector<float> costs;
    cft::Solution init;
    float epsilon;
    float expected_cost;
    const char* expected_line;  // nullptr: the first pass ends the search
  };
  Case const cases[] = {
      {"no rows, no columns", {}, {}, {}, 0.999F, flt_max, "free rows 0%"},
      {"no rows, initial solution kept",
       {{}, {}},
       {2, 1},
       {{1}, 1.0F},
       0.999F,
       1.0F,
       "free rows 0%"},
      {"a cover of cost 0", {{0, 1}, {1, 2}, {0}, {2}}, {0, 0, 5, 5}, {}, 0.999F, 0.0F, nullptr},
      // A negative margin keeps the loop going with a best cost and a bound of 0.
      {"a cover of cost 0 and a bound of 0",
       {{0, 1}, {1, 2}, {0}, {2}},
       {0, 0, 5, 5},
       {},
       -0.5F,
       0.0F,
       "lb 0.00, gap 0.00%"},
      // One row: the first subgradient phase is shorter than the first pricing period and
      // prices once at its end, so its bound 0 ends the search after the first pass.
      {"one row covered at cost 0", {{0}, {0}}, {0, 3}, {}, 0.999F, 0.0F, nullptr},
      {"a column that lists a row twice",
       {{0, 0, 1}, {1, 1}, {0}},
       {1, 1, 1},
       {},
       0.999F,
       1.0F,
       nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::Instance const inst = make_instance(c.cols, c.costs);
    cft::Environment env = quiet_env();
    // The lines have to be printed for the search for nan below to mean anything.
    env.verbose = 5;
    env.epsilon = c.epsilon;
    cft::CftResult res;
    std::string const out = output_of([&] { res = cft::run(env, inst, c.init); });
    // Costs come from the table and not from cost_of: without rows or columns the expected cost is
    // flt_max, where an empty sum would give 0.
    EXPECT_EQ(res.sol.cost, c.expected_cost);
    EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
    // A share of zero rows, or a gap between a cost of 0 and a bound of 0, becomes 0/0 when
    // divided plainly, and that prints as nan.
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    if (c.expected_line != nullptr) {
      EXPECT_NE(out.find(c.expected_line), std::string::npos) << out;
    }
    // Without rows there are no multipliers, and the bound must be exactly 0 rather than a
    // leftover starting value such as -flt_max.
    if (inst.rows.empty()) {
      EXPECT_TRUE(res.dual.mults.empty());
      EXPECT_EQ(res.dual.lb, 0.0F);
    }
  }
}

// An MPS column without an objective entry costs FLT_MAX, so sums of costs overflow.
TEST(run, finds_a_cover_when_costs_reach_the_largest_float) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance inst = random_instance(rng, 12, 30, 0.2, 5);
    // Even trials make every column cost flt_max; odd trials do so for about half, which mixes
    // ordinary and huge costs in one instance.
    std::bernoulli_distribution huge(trial % 2 == 0 ? 1.0 : 0.5);
    for (float& c : inst.costs)
      if (huge(rng)) c = flt_max;
    cft::Environment env = quiet_env();
    cft::CftResult const res = cft::run(env, inst, cft::Solution{});
    // Two columns at flt_max already sum to infinity, which is not less than any finite starting
    // cost. A search that kept only strictly cheaper covers could then return nothing.
    EXPECT_FALSE(res.sol.idxs.empty());
    EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
    // This holds for overflowed costs too, since infinity compares equal to infinity.
    EXPECT_EQ(res.sol.cost, cost_of(inst, res.sol.idxs));
  }
}

struct BadInput {
  const char* what;
  // Receives all three inputs of run by reference, so one table can break the settings, the
  // instance or the initial solution.
  std::function<void(cft::Environment&, cft::Instance&, cft::Solution&)> spoil;
  const char* message;
};

// E is the exception type expected for the whole table: std::runtime_error for broken instances,
// std::invalid_argument for settings and initial solutions.
template <typename E>
void expect_refused(std::vector<BadInput> const& cases) {
  for (BadInput const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::Environment env = quiet_env();
    // The numbers in the messages refer to this instance: 3 columns, 3 rows, and 2 + 2 + 1 = 5
    // entries in idxs. It is rebuilt for each case, so one spoiled input does not affect the next.
    cft::Instance inst = make_instance({{0, 1}, {1, 2}, {2}}, {1, 1, 1});
    cft::Solution sol;
    c.spoil(env, inst, sol);
    auto const rnd = env.rnd;
    cft::test::expect_throw_message<E>([&] { cft::run(env, inst, sol); }, c.message);
    // An unchanged generator shows that the input was refused before any random number was drawn,
    // so the environment can be reused as if the call had not happened.
    EXPECT_EQ(env.rnd, rnd);
  }
}

TEST(run, refuses_instances_whose_invariants_do_not_hold) {
  using Env = cft::Environment;
  using Inst = cft::Instance;
  using Sol = cft::Solution;
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float const inf = std::numeric_limits<float>::infinity();
  // Each entry breaks one rule of the valid instance. Row 1 is covered by columns 0 and 1, so the
  // list {1} lacks column 0; row 2 is covered by 1 and 2, so 0 is one too many. Resizing to 32768
  // rows also leaves rows that no column covers, so the size check has to come before the coverage
  // check for its message to appear.
  expect_refused<std::runtime_error>({
      {"a cost missing", [](Env&, Inst& i, Sol&) { i.costs.pop_back(); },
       "Instance has 2 costs for 3 columns."},
      {"a negative cost", [](Env&, Inst& i, Sol&) { i.costs[1] = -1.0F; },
       "Column 1 has cost -1; costs must be finite and non-negative."},
      {"a NaN cost", [=](Env&, Inst& i, Sol&) { i.costs[2] = nan; },
       "Column 2 has cost nan; costs must be finite and non-negative."},
      {"an infinite cost", [=](Env&, Inst& i, Sol&) { i.costs[0] = inf; },
       "Column 0 has cost inf; costs must be finite and non-negative."},
      {"begs not ending at the length of idxs", [](Env&, Inst& i, Sol&) { i.cols.begs.back() = 4; },
       "Invalid matrix: the last entry of begs is 4 but idxs holds 5 elements."},
      {"rows stale after add", [](Env&, Inst& i, Sol&) { i.add({3}, 1.0F); },
       "Column 3 lists row 3 but the instance has 3 rows; call prepare() after changing the "
       "columns."},
      {"a negative row index", [](Env&, Inst& i, Sol&) { i.cols.idxs[1] = -2; },
       "Column 0 lists the negative row index -2."},
      {"rows not the transpose", [](Env&, Inst& i, Sol&) { i.rows[1] = {1}; },
       "Row 1 does not list the columns that cover it; call prepare() after changing the "
       "columns."},
      {"a row list with an extra column", [](Env&, Inst& i, Sol&) { i.rows[2].push_back(0); },
       "Row 2 does not list the columns that cover it; call prepare() after changing the "
       "columns."},
      {"a row no column covers", [](Env&, Inst& i, Sol&) { i.rows.emplace_back(); },
       "Item 3 not contained in any set."},
      {"more rows than 16-bit indices can name", [](Env&, Inst& i, Sol&) { i.rows.resize(32768); },
       "Instance has 32768 rows; at most 32767 are supported."},
  });
}

TEST(run, refuses_settings_and_initial_solutions_it_cannot_search_with) {
  using Env = cft::Environment;
  using Inst = cft::Instance;
  using Sol = cft::Solution;
  float const nan = std::numeric_limits<float>::quiet_NaN();
  // NaN needs cases of its own because comparisons such as alpha <= 1 are false for it, and a
  // plain range test written that way would let it through.
  expect_refused<std::invalid_argument>({
      {"alpha 1", [](Env& e, Inst&, Sol&) { e.alpha = 1.0F; },
       "alpha must be greater than 1, got 1."},
      {"alpha NaN", [=](Env& e, Inst&, Sol&) { e.alpha = nan; },
       "alpha must be greater than 1, got nan."},
      {"min_fixing 0", [](Env& e, Inst&, Sol&) { e.min_fixing = 0.0F; },
       "min_fixing must lie in (0, 1], got 0."},
      {"min_fixing above 1", [](Env& e, Inst&, Sol&) { e.min_fixing = 1.5F; },
       "min_fixing must lie in (0, 1], got 1.5."},
      {"time_limit NaN", [](Env& e, Inst&, Sol&) { e.time_limit = std::nan(""); },
       "time_limit must be a number, got nan."},
      {"epsilon NaN", [=](Env& e, Inst&, Sol&) { e.epsilon = nan; },
       "epsilon must be a number, got nan."},
      {"beta NaN", [=](Env& e, Inst&, Sol&) { e.beta = nan; }, "beta must be a number, got nan."},
      {"abs_subgrad_exit NaN", [=](Env& e, Inst&, Sol&) { e.abs_subgrad_exit = nan; },
       "abs_subgrad_exit must be a number, got nan."},
      {"rel_subgrad_exit NaN", [=](Env& e, Inst&, Sol&) { e.rel_subgrad_exit = nan; },
       "rel_subgrad_exit must be a number, got nan."},
      {"a column past the last",
       [](Env&, Inst&, Sol& s) {
         // Valid columns are 0 to 2, so 3 is the first index past the end.
         s = {{0, 3}, 2.0F};
       },
       "Initial solution lists column 3, but the instance has 3 columns."},
      {"a negative column",
       [](Env&, Inst&, Sol& s) {
         s = {{-1}, 2.0F};
       },
       "Initial solution lists column -1, but the instance has 3 columns."},
      {"not a cover",
       [](Env&, Inst&, Sol& s) {
         // Column 1 covers rows 1 and 2 only, which leaves row 0 as the one to report.
         s = {{1}, 1.0F};
       },
       "Initial solution does not cover row 0."},
      {"a NaN cost",
       [=](Env&, Inst&, Sol& s) {
         // Columns 0 and 2 do cover all three rows, so in this case and the next two the cost
         // alone is at fault. No cover compares as cheaper than NaN, so such a solution could
         // never be replaced.
         s = {{0, 2}, nan};
       },
       "Initial solution cost must be a number, got nan."},
      {"an infinite cost",
       [](Env&, Inst&, Sol& s) {
         s = {{0, 2}, std::numeric_limits<float>::infinity()};
       },
       "Initial solution cost must be finite, got inf."},
      {"a cost of minus infinity",
       [](Env&, Inst&, Sol& s) {
         // Nothing is strictly cheaper than minus infinity, so accepting it would keep the initial
         // solution whatever the search found.
         s = {{0, 2}, -std::numeric_limits<float>::infinity()};
       },
       "Initial solution cost must be finite, got -inf."},
  });
}

}  // namespace
