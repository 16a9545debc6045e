#include "cft/algorithms/subgradient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cft/algorithms/three_phase.hpp"
#include "support/alloc_counter.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;
using cft::test::make_instance;
using cft::test::output_of;

using cft::test::flt_max;
using cft::test::singletons;

// An engine whose core is the whole of `inst`, starting from `mult`.
cft::ThreePhase<RowIdx> engine_on(cft::Instance const& inst, std::vector<float> mult) {
  cft::ThreePhase<RowIdx> tp;
  static_cast<cft::Instance&>(tp.core) = inst;
  tp.core.col_map.resize(inst.cols.size());
  std::iota(tp.core.col_map.begin(), tp.core.col_map.end(), 0);
  tp.best_mult = std::move(mult);
  return tp;
}

// The iterations at which the phase priced, read from its pricing lines.
std::vector<int> pricing_iterations(std::string const& out) {
  std::vector<int> its;
  std::regex const line(R"(SUBG> +(\d+): LB: )");
  for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m)
    its.push_back(std::stoi((*m)[1]));
  return its;
}

TEST(subgradient, lagrangian_solution_and_bound) {
  // Multipliers (2, 1.5): reduced costs 3-2-1.5, 1-1.5, 0.5-2 and 1.5-1.5.
  cft::Instance const inst = make_instance({{0, 1}, {1}, {0}, {1}}, {3.0F, 1.0F, 0.5F, 1.5F});
  std::vector<float> const mult = {2.0F, 1.5F};
  std::vector<float> costs = {9.0F};
  cft::Solution sol{{7}, 10.0F};
  cft::compute_lagr_sol(inst, mult, costs, sol);
  EXPECT_EQ(costs, (std::vector<float>{-0.5F, -0.5F, -1.5F, 0.0F}));
  // Appends the columns of negative reduced cost (not the one at 0) to what it is given.
  EXPECT_EQ(sol.idxs, (std::vector<ColIdx>{7, 0, 1, 2}));
  EXPECT_EQ(sol.cost, 10.0F - 0.5F - 0.5F - 1.5F);

  cft::compute_lagr_bound(inst, mult, costs, sol);
  EXPECT_EQ(sol.idxs, (std::vector<ColIdx>{0, 1, 2}));
  EXPECT_EQ(sol.cost, 3.5F - 2.5F);
}

TEST(subgradient, multiplier_step_is_fused_and_clamped) {
  EXPECT_EQ(cft::coverage_norm({0, 1, 3, 1}), 5.0F);
  EXPECT_EQ(cft::coverage_norm({}), 0.0F);

  struct Case {
    const char* what;
    float mult;
    std::uint32_t coverage;
    float t;
    float expected;
  };
  float const inf = std::numeric_limits<float>::infinity();
  Case const cases[] = {
      {"uncovered row grows", 1.0F, 0, 0.5F, 1.5F},
      {"row covered once stays", 3.0F, 1, 7.0F, 3.0F},
      {"pushed below 0", 0.5F, 3, 1.0F, 0.0F},
      {"pushed above 1e6", 999999.0F, 0, 10.0F, 1e6F},
      // t * (1 - 6) rounded before the addition would give 0x1.12d838p+2.
      {"one rounding for product and sum", 0x1.260332p+4F, 6, 0x1.687b6cp+1F, 0x1.12d83ap+2F},
      // inf * 0 is NaN, which would spread to every bound.
      {"a NaN step gives 0", 3.0F, 1, inf, 0.0F},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> mult = {c.mult};
    cft::step_multipliers(mult, {c.coverage}, c.t);
    EXPECT_EQ(mult[0], c.expected);
  }
}

TEST(subgradient, exact_cover_ends_the_phase_and_sets_its_multipliers) {
  // Under (1.5, 1.5) the columns {0}, {1} and {0, 1} have reduced costs -0.5, -0.5 and
  // -0.2. The last one is not counted because its rows are covered already, so the
  // counted columns cover each row once. The phase ends before its first pricing
  // period, so it prices once at its end: the bound is one of the whole instance.
  cft::Instance const inst = make_instance({{0}, {1}, {0, 1}}, {1.0F, 1.0F, 2.8F});
  cft::ThreePhase<RowIdx> tp = engine_on(inst, {1.5F, 1.5F});
  cft::Environment env;
  env.verbose = 5;
  cft::SubgradientResult res;
  std::string const out = output_of([&] { res = tp.subgradient(env, inst, 100.0F); });
  std::string const expected_start =
      "SUBG> Subgradient start: UB 100.00, cutoff 99.00\n"
      "SUBG>    0: Current lower bound: 1.80\n"
      "SUBG>    0: Found optimal solution.\n"
      "SUBG>   20: LB:     1.80  Core LB:     1.80  Step size:    0.1\n"
      "SUBG> Subgradient ended in ";
  EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
  EXPECT_EQ(tp.best_mult, (std::vector<float>{1.5F, 1.5F}));
  EXPECT_EQ(res.real_lb, 1.8F);
  EXPECT_EQ(res.step_size, 0.1F);
}

TEST(subgradient, pricing_schedule_step_size_and_progress_exit) {
  // Singleton rows under multipliers 1 give the bound m on every iteration, and ub = m
  // keeps the multipliers still; a negative epsilon keeps the cutoff above every bound.
  // So the bound is flat: each pricing grows the period (capped at min(1000, m / 3)) and
  // each step check grows the step size by 1.5 (capped at 10).
  auto every = [](int from, int step, int below) {
    std::vector<int> v;
    for (int i = from; i < below; i += step) v.push_back(i);
    return v;
  };
  struct Case {
    const char* what;
    int m;
    float abs_exit;
    std::vector<int> pricings;
    float step_size;
  };
  Case const cases[] = {
      {"m = 1: ten iterations, then one pricing at the end", 1, 1.0F, {10}, 0.1F},
      {"m = 2: the period cap stays at least 1", 2, 1.0F, every(10, 1, 19), 0.1F},
      {"m = 6: period capped at 2", 6, 1.0F, every(10, 2, 59), 0.1F * 1.5F * 1.5F},
      {"m = 40: period capped at 13", 40, 1.0F, every(10, 13, 399), 10.0F},
      {"m = 70: no progress at iteration 600 ends the phase", 70, 1.0F, every(10, 23, 600), 10.0F},
      {"m = 70 without the absolute threshold: runs to 700", 70, 0.0F, every(10, 23, 699), 10.0F},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::Instance const inst = singletons(c.m);
    cft::ThreePhase<RowIdx> tp =
        engine_on(inst, std::vector<float>(static_cast<std::size_t>(c.m), 1.0F));
    cft::Environment env;
    env.verbose = 4;
    env.epsilon = -1.0F;
    env.abs_subgrad_exit = c.abs_exit;
    cft::SubgradientResult res;
    std::string const out =
        output_of([&] { res = tp.subgradient(env, inst, static_cast<float>(c.m)); });
    EXPECT_EQ(pricing_iterations(out), c.pricings);
    EXPECT_EQ(res.step_size, c.step_size);
    EXPECT_EQ(res.real_lb, static_cast<float>(c.m));
  }
}

TEST(subgradient, ends_before_the_next_iteration_once_pricing_reaches_the_cutoff) {
  cft::Instance const inst = singletons(40);
  cft::ThreePhase<RowIdx> tp = engine_on(inst, std::vector<float>(40, 1.0F));
  cft::Environment env;
  env.verbose = 4;
  cft::SubgradientResult res;
  std::string const out = output_of([&] { res = tp.subgradient(env, inst, 40.0F); });
  std::string const expected_start =
      "SUBG> Subgradient start: UB 40.00, cutoff 39.00\n"
      "SUBG>   10: LB:    40.00  Core LB:    40.00  Step size:    0.1\n"
      "SUBG> Subgradient ended in ";
  EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);
  EXPECT_EQ(res.real_lb, 40.0F);
}

TEST(subgradient, time_limit_is_tested_only_after_pricing) {
  std::mt19937 rng(4);
  cft::Instance const inst = cft::test::random_instance(rng, 50, 300, 0.05, 20);
  cft::ThreePhase<RowIdx> tp = engine_on(inst, std::vector<float>(50, 0.0F));
  cft::Environment env;
  env.verbose = 5;
  env.time_limit = 0.0;
  cft::SubgradientResult res;
  std::string const out = output_of([&] { res = tp.subgradient(env, inst, 1e4F); });
  // Iterations 0..10 ran although the limit had passed before the first one.
  EXPECT_NE(out.find("SUBG>    0: Current lower bound"), std::string::npos);
  EXPECT_EQ(pricing_iterations(out), std::vector<int>{10});
  EXPECT_EQ(out.find("SUBG>   11:"), std::string::npos);
  EXPECT_EQ(out.find("Found optimal"), std::string::npos);
  EXPECT_GT(res.real_lb, -flt_max);
}

// Under a finite time limit the first phase also ends by its share of the time (a share
// of 0: after its first iteration, then it prices once at its end) or once pricing shows
// too little gain for long enough (-1 s with unreachable thresholds: at its second
// pricing). Later phases and runs without a time limit keep going.
TEST(subgradient, the_first_phase_ends_by_its_time_share_or_a_stalled_bound) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr std::uint64_t iters_per_row = 100;
  struct Case {
    const char* what;
    double time_limit;
    bool first_phase;
    double share;
    double stall_seconds;
    std::size_t pricings;  // 0: many
  };
  Case const cases[] = {
      {"no share of the time, first phase", 1e6, true, 0.0, inf, 1},
      {"no share of the time, later phase", 1e6, false, 0.0, inf, 0},
      {"no share of the time, no time limit", inf, true, 0.0, inf, 0},
      {"stalled at once, first phase", 1e6, true, 1.0, -1.0, 2},
      {"stalled at once, later phase", 1e6, false, 1.0, -1.0, 0},
      {"stalled at once, no time limit", inf, true, 1.0, -1.0, 0},
      {"a NaN share and stall time are no limits", 1e6, true, std::nan(""), std::nan(""), 0},
  };
  std::mt19937 rng(4);
  cft::Instance const inst = cft::test::random_instance(rng, 50, 300, 0.05, 20);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    cft::ThreePhase<RowIdx> tp = engine_on(inst, std::vector<float>(50, 0.0F));
    cft::Environment env;
    env.verbose = 4;
    env.time_limit = c.time_limit;
    env.abs_subgrad_exit = 1e9F;  // no pricing counts as progress
    env.rel_subgrad_exit = 1e9F;
    cft::SearchParams limits;
    limits.exit_check_period = 1'000'000;  // nor does the core bound's own test end it
    limits.first_phase_time_share = c.share;
    limits.first_phase_stall_seconds = c.stall_seconds;
    cft::SubgradientResult res;
    std::string const out = output_of(
        [&] { res = tp.subgradient(env, inst, 1e4F, limits, iters_per_row, c.first_phase); });
    std::vector<int> const its = pricing_iterations(out);
    if (c.pricings == 0) {
      EXPECT_GT(its.size(), 5U);
    } else {
      EXPECT_EQ(its.size(), c.pricings);
    }
    if (c.pricings == 1) {
      EXPECT_EQ(its[0], 50 * static_cast<int>(iters_per_row));  // at its end
    }
    EXPECT_GT(res.real_lb, -flt_max);
  }
}

TEST(subgradient, bound_never_exceeds_the_optimum) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const inst = cft::test::random_instance(rng, 8, 14, 0.3, 20);
    float const opt = cft::test::brute_force_optimum(inst);
    std::vector<float> mult(inst.rows.size());
    for (std::size_t r = 0; r < mult.size(); ++r)
      mult[r] = std::uniform_real_distribution<float>(0.0F, 10.0F)(rng);
    cft::ThreePhase<RowIdx> tp = engine_on(inst, mult);
    cft::SubgradientResult const res = tp.subgradient(cft::test::quiet_env(), inst, 1.5F * opt);
    EXPECT_LE(res.real_lb, opt + 1e-3F);
    for (float u : tp.best_mult) {
      EXPECT_GE(u, 0.0F);
      EXPECT_LE(u, 1e6F);
    }
    // best_mult proves a bound of its own, also below the optimum.
    cft::Solution lagr;
    std::vector<float> costs;
    cft::compute_lagr_bound(inst, tp.best_mult, costs, lagr);
    EXPECT_LE(lagr.cost, opt + 1e-3F);
  }
}

// Scratch vectors keep their capacity: once warmed up, a phase allocates nothing, also
// when it prints (lines are formatted in inline storage).
TEST(subgradient, repeated_phases_do_not_allocate) {
  std::mt19937 rng(8);
  cft::Instance const inst = cft::test::random_instance(rng, 60, 400, 0.05, 20);
  std::vector<float> const mult(60, 0.5F);
  cft::ThreePhase<RowIdx> tp = engine_on(inst, mult);
  cft::CoreInstance<RowIdx> const core = tp.core;
  cft::Environment env;
  env.verbose = 5;
  auto phase = [&] {
    tp.core = core;
    tp.best_mult = mult;
    tp.subgradient(env, inst, 500.0F);
  };
  testing::internal::CaptureStdout();
  phase();
  phase();
  std::size_t const allocations = cft::test::allocations_during(phase);
  std::string const out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(allocations, 0U);
  EXPECT_NE(out.find("SUBG>   10: LB:"), std::string::npos);
}

}  // namespace
