#include "cft/algorithms/three_phase.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/test_util.hpp"

namespace {

using cft::RowIdx;
using cft::test::cost_of;
using cft::test::count_of;
using cft::test::covers_all_rows;
using cft::test::make_instance;
using cft::test::output_of;
using cft::test::random_instance;

using cft::test::flt_max;
using cft::test::quiet_env;

// Searches a copy, so that `inst` stays the instance the result refers to.
cft::CftResult search(cft::ThreePhase<RowIdx>& tp, cft::Environment const& env,
                      cft::Instance const& inst) {
  cft::Instance work = inst;
  return tp(env, work);
}

TEST(three_phase, random_generator_and_perturbation_factor) {
  // xoshiro128+ from the start words of a new Environment, computed apart from this code.
  std::array<std::uint32_t, 4> s = cft::Environment{}.rnd;
  EXPECT_EQ(cft::next_random(s), 0xed6a4f9bU);
  EXPECT_EQ(cft::next_random(s), 0x5808f056U);
  EXPECT_EQ(cft::next_random(s), 0xc6c161e8U);
  EXPECT_EQ(cft::next_random(s), 0x87837269U);
  EXPECT_EQ(s, (std::array<std::uint32_t, 4>{0x246e466dU, 0x0171db90U, 0x78ed4cb8U, 0x6dfdf35eU}));

  // 24 random bits scale [0, 1) onto [0.9, 1.1); the low 8 bits are not used. The four
  // largest draws round to 1.1 in single precision (computed apart from this code).
  EXPECT_EQ(cft::perturbation_factor(0), 0.9F);
  EXPECT_EQ(cft::perturbation_factor(0xffU), 0.9F);
  EXPECT_EQ(cft::perturbation_factor(0x80000000U), 1.0F);
  EXPECT_EQ(cft::perturbation_factor(0xfffffbffU), 0x1.199998p+0F);
  EXPECT_EQ(cft::perturbation_factor(0xfffffc00U), 1.1F);
  EXPECT_EQ(cft::perturbation_factor(0xffffffffU), 1.1F);
}

TEST(three_phase, returns_covers_of_its_input_and_bounds_below_the_optimum) {
  std::mt19937 rng(17);
  cft::ThreePhase<RowIdx>
      tp;  // one engine for all trials: nothing may leak from one call to the next
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const inst = random_instance(rng, 7, 12, 0.3, 20);
    float const opt = cft::test::brute_force_optimum(inst);
    cft::Environment const env = quiet_env(0);
    cft::CftResult const res = search(tp, env, inst);
    EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
    EXPECT_EQ(res.sol.cost, cost_of(inst, res.sol.idxs));
    EXPECT_GE(res.sol.cost, opt);
    EXPECT_LE(res.dual.lb, opt + 1e-3F);
    EXPECT_EQ(res.dual.mults.size(), inst.rows.size());
  }
}

// With fractional costs, best cost - fixed cost + fixed cost can round below the best
// cost; a heuristic phase that found nothing must not turn the fixed columns alone into
// the best "cover".
TEST(three_phase, fixed_columns_alone_never_replace_the_best_cover) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> frac(0.1F, 9.9F);
  for (std::uint64_t heur_iters : {0U, 2U}) {
    for (int trial = 0; trial < 150; ++trial) {
      SCOPED_TRACE(fmt::format("heur_iters {} trial {}", heur_iters, trial));
      cft::Instance inst = random_instance(rng, 40, 120, 0.06, 1);
      for (float& c : inst.costs) c = frac(rng);
      cft::Environment env = quiet_env(0);
      env.heur_iters = heur_iters;
      cft::ThreePhase<RowIdx> tp;
      cft::CftResult const res = search(tp, env, inst);
      EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
    }
  }
}

// With costs around 1e9, cost - epsilon rounds back to cost, so a greedy value at its
// cutoff (which stands for "nothing cheaper found", whatever its columns cost) passes the
// improvement test unless it is required to lie below the cutoff. Costs are multiples of
// 2^24 so that every sum is exact.
TEST(three_phase, a_greedy_value_at_its_cutoff_is_not_taken_for_a_cover) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> units(1, 60);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance inst = random_instance(rng, 40, 150, 0.06, 1);
    for (float& c : inst.costs) c = static_cast<float>(units(rng)) * 0x1p24F;
    cft::ThreePhase<RowIdx> tp;
    cft::CftResult const res = search(tp, quiet_env(0), inst);
    EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
    EXPECT_EQ(res.sol.cost, cost_of(inst, res.sol.idxs));
  }
}

TEST(three_phase, an_instance_without_rows_runs_no_iteration) {
  cft::ThreePhase<RowIdx> tp;
  cft::Environment env = quiet_env(3);
  cft::CftResult const first = search(tp, env, make_instance({{0}, {0, 1}, {1}}, {1, 3, 1}));
  auto const rnd = env.rnd;
  cft::Instance empty = make_instance({{}, {}}, {1, 2});
  cft::CftResult res;
  std::string const out = output_of([&] { res = tp(env, empty); });
  EXPECT_TRUE(res.sol.idxs.empty());
  EXPECT_EQ(res.sol.cost, flt_max);
  // The dual state of the previous call is kept.
  EXPECT_EQ(res.dual.mults, first.dual.mults);
  EXPECT_EQ(res.dual.lb, first.dual.lb);
  EXPECT_EQ(env.rnd, rnd);
  EXPECT_EQ(out.rfind("3PHS> Best solution: 340282346638528859811704183484516925440.00, time: ", 0),
            0U);
  EXPECT_EQ(count_of(out, "\n"), 2U);
}

TEST(three_phase, a_first_bound_that_closes_the_gap_ends_the_call) {
  std::vector<std::vector<RowIdx>> cols;
  for (RowIdx r = 0; r < 40; ++r) cols.push_back({r});
  cft::Instance const inst = make_instance(cols, std::vector<float>(40, 1.0F));
  cft::ThreePhase<RowIdx> tp;
  cft::Environment env = quiet_env(5);
  cft::CftResult res;
  std::string const out = output_of([&] { res = search(tp, env, inst); });
  EXPECT_EQ(res.sol.cost, 40.0F);
  EXPECT_EQ(res.dual.lb, 40.0F);
  EXPECT_EQ(res.dual.mults, std::vector<float>(40, 1.0F));
  EXPECT_EQ(count_of(out, "3PHS> Three-phase iteration"), 1U);
  EXPECT_EQ(count_of(out, "SUBG> Subgradient ended"), 1U);
  EXPECT_EQ(count_of(out, "HEUR>"), 0U);
  EXPECT_EQ(count_of(out, "CFIX>"), 0U);
  EXPECT_EQ(count_of(out, "3PHS> Remaining rows"), 0U);
  EXPECT_EQ(count_of(out, "3PHS> Best solution: 40.00, time: "), 1U);
}

TEST(three_phase, iteration_lines_and_one_draw_per_multiplier) {
  std::mt19937 rng(31);
  cft::Instance const inst = random_instance(rng, 150, 1500, 0.02, 100);
  for (std::uint64_t heur_iters : {250U, 0U}) {
    SCOPED_TRACE(fmt::format("heur_iters {}", heur_iters));
    cft::ThreePhase<RowIdx> tp;
    cft::Environment env = quiet_env(4);
    env.heur_iters = heur_iters;
    auto const start_rnd = env.rnd;
    cft::CftResult res;
    std::string const out = output_of([&] { res = search(tp, env, inst); });
    EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
    EXPECT_EQ(res.sol.cost, cost_of(inst, res.sol.idxs));

    // Every iteration past the first subgradient phase ends with the six status lines and
    // its time; the perturbation then draws once for each row left.
    std::regex const status(
        R"(3PHS> Remaining rows:     (\d+)\n3PHS> Remaining columns:  \d+\n)"
        R"(3PHS> Core instance cols: \d+\n3PHS> Fixed cost:         \d+\.\d\d\n)"
        R"(3PHS> Best solution:      \d+\.\d\d\n3PHS> Current LB:         -?\d+\.\d\d\n)"
        R"(3PHS> Iteration time:     \d+\.\d\ds\n\n)");
    std::size_t blocks = 0;
    std::size_t draws = 0;
    for (std::sregex_iterator m(out.begin(), out.end(), status), end; m != end; ++m) {
      ++blocks;
      draws += std::stoul((*m)[1]);
    }
    EXPECT_GT(blocks, 1U);
    EXPECT_EQ(blocks, count_of(out, "CFIX> Fixing"));
    auto expected_rnd = start_rnd;
    for (std::size_t k = 0; k < draws; ++k) cft::next_random(expected_rnd);
    EXPECT_EQ(env.rnd, expected_rnd);

    // Without heuristic iterations the phase prints only its end line.
    if (heur_iters == 0) {
      EXPECT_EQ(count_of(out, "HEUR> Heuristic phase ended"), blocks);
      EXPECT_EQ(count_of(out, "HEUR>"), blocks);
    } else {
      EXPECT_GT(count_of(out, "HEUR>    0: Improved solution"), 0U);
    }
  }
}

TEST(three_phase, fresh_settings_repeat_a_call_and_shared_ones_perturb_differently) {
  std::mt19937 rng(37);
  cft::Instance const inst = random_instance(rng, 150, 1500, 0.02, 100);
  cft::Environment a = quiet_env(3);
  cft::Environment b = quiet_env(3);
  cft::ThreePhase<RowIdx> tp_a;
  cft::ThreePhase<RowIdx> tp_b;
  std::string out_a, out_b;
  cft::CftResult ra, rb;
  out_a = output_of([&] { ra = search(tp_a, a, inst); });
  out_b = output_of([&] { rb = search(tp_b, b, inst); });
  std::regex const times(R"(\d+\.\d\ds)");
  EXPECT_EQ(std::regex_replace(out_a, times, "T"), std::regex_replace(out_b, times, "T"));
  EXPECT_EQ(ra.sol.idxs, rb.sol.idxs);
  EXPECT_EQ(ra.dual.mults, rb.dual.mults);
  EXPECT_EQ(a.rnd, b.rnd);

  std::string const again = output_of([&] { search(tp_a, a, inst); });
  EXPECT_NE(a.rnd, b.rnd);
  EXPECT_NE(std::regex_replace(again, times, "T"), std::regex_replace(out_a, times, "T"));
}

}  // namespace
