// The search with 32-bit row indices (WideInstance): rows beyond 32767, a row at the
// 16-bit limit, the portfolio on such an instance, and the same answers as the 16-bit
// search on instances both widths hold.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cft/algorithms/column_fixing.hpp"
#include "cft/algorithms/limits.hpp"
#include "cft/algorithms/refinement.hpp"
#include "cft/solve/portfolio.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::WideRowIdx;
using cft::test::cost_of;
using cft::test::covers_all_rows;
using cft::test::quiet_env;
using cft::test::quiet_options;
using WideCols = cft::test::ColsOf<WideRowIdx>;

constexpr int wide_rows = 40000;

// 40000 rows and two columns: X covers every row at cost 3, Y covers rows 32767 and 39999
// at cost 1.
cft::WideInstance two_column_instance() {
  WideCols cols(2);
  for (WideRowIdx r = 0; r < wide_rows; ++r) cols[0].push_back(r);
  cols[1] = {32767, 39999};
  return cft::test::make_instance(cols, {3.0F, 1.0F});
}

TEST(wide_rows, prepare_transposes_rows_beyond_16_bits) {
  cft::WideInstance const inst = two_column_instance();
  ASSERT_EQ(inst.rows.size(), static_cast<std::size_t>(wide_rows));
  EXPECT_EQ(inst.rows[32767], (std::vector<ColIdx>{0, 1}));
  EXPECT_EQ(inst.rows[39999], (std::vector<ColIdx>{0, 1}));
  EXPECT_EQ(inst.rows[32766], (std::vector<ColIdx>{0}));
  // The sentinel of a removed row lies beyond every row of a wide instance.
  EXPECT_GT(cft::removed_row<WideRowIdx>, wide_rows);
}

TEST(wide_rows, run_and_solve_find_the_only_cover) {
  cft::WideInstance const inst = two_column_instance();
  cft::CftResult const res = cft::run(quiet_env(), inst, cft::Solution{});
  EXPECT_EQ(res.sol.idxs, (std::vector<ColIdx>{0}));
  EXPECT_EQ(res.sol.cost, 3.0F);
  for (auto const mode : {cft::SearchMode::lagrangian, cft::SearchMode::local}) {
    cft::SolveOptions o = quiet_options(2);
    o.search = mode;
    o.local.max_stale_moves = 100;  // each move of X touches 40000 rows
    cft::SolveResult const sol = cft::solve(inst, cft::Solution{}, o);
    EXPECT_EQ(sol.sol.idxs, (std::vector<ColIdx>{0}));
    // The local search alone gives no bound to prove its cover with.
    EXPECT_EQ(sol.status, mode == cft::SearchMode::lagrangian ? cft::SolveStatus::optimal
                                                              : cft::SolveStatus::finished);
  }
}

TEST(wide_rows, fixing_renumbers_rows_beyond_16_bits) {
  cft::WideInstance inst = two_column_instance();
  cft::FixingData<WideRowIdx> fixing;
  cft::ReductionMaps<WideRowIdx> maps;
  cft::make_identity(fixing, inst);
  cft::fix_columns({1}, inst, fixing, maps);
  // Rows 32767 and 39999 go; the rest keep their order.
  ASSERT_EQ(inst.rows.size(), static_cast<std::size_t>(wide_rows - 2));
  EXPECT_EQ(fixing.orig_row_idxs[32767], 32768);
  EXPECT_EQ(fixing.orig_row_idxs.back(), 39998);
  EXPECT_EQ(fixing.orig_col_idxs, (std::vector<ColIdx>{0}));
  EXPECT_EQ(maps.new_row_idxs[32767], cft::removed_row<WideRowIdx>);
}

TEST(wide_rows, solves_a_100000_row_instance) {
  // Each row in three random columns of 10,000, costs 1..100: a cover needs thousands
  // of columns. A one-second limit keeps the test short.
  constexpr int nrows = 100000;
  constexpr int ncols = 10000;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick_col(0, ncols - 1);
  std::uniform_int_distribution<int> cost(1, 100);
  WideCols cols(ncols);
  for (WideRowIdx r = 0; r < nrows; ++r)
    for (int k = 0; k < 3; ++k) {
      auto& col = cols[static_cast<std::size_t>(pick_col(rng))];
      if (col.empty() || col.back() != r) col.push_back(r);
    }
  cft::WideInstance inst;
  for (auto const& col : cols) inst.add(col, static_cast<float>(cost(rng)));
  inst.prepare();
  ASSERT_EQ(inst.rows.size(), static_cast<std::size_t>(nrows));

  cft::Environment env = quiet_env();
  env.heur_iters = 5;
  env.time_limit = 1.0;
  cft::CftResult const res = cft::run(env, inst, cft::Solution{});
  ASSERT_FALSE(res.sol.idxs.empty());
  EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
  EXPECT_EQ(res.sol.cost, cost_of(inst, res.sol.idxs));
  EXPECT_GT(res.dual.lb, 0.0F);
  EXPECT_LE(res.dual.lb, res.sol.cost);
  EXPECT_EQ(res.dual.mults.size(), static_cast<std::size_t>(nrows));
}

// The same random instances in both widths: the search depends on the row indices' values
// only, so every run and every solve must agree to the last multiplier.
TEST(wide_rows, gives_the_results_of_the_16_bit_search) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::mt19937 copy = rng;
    cft::Instance const narrow = cft::test::random_instance(rng, 60, 400, 0.05, 40);
    auto const inst = cft::test::random_instance<WideRowIdx>(copy, 60, 400, 0.05, 40);
    cft::CftResult const ref = cft::run(quiet_env(), narrow, cft::Solution{});
    cft::CftResult const res = cft::run(quiet_env(), inst, cft::Solution{});
    EXPECT_EQ(res.sol.idxs, ref.sol.idxs);
    EXPECT_EQ(res.sol.cost, ref.sol.cost);
    EXPECT_EQ(res.dual.mults, ref.dual.mults);
    for (auto const mode : {cft::SearchMode::both, cft::SearchMode::local}) {
      cft::SolveOptions o = quiet_options(1);
      o.search = mode;
      o.local.max_stale_moves = 20'000;  // enough to compare; the default takes minutes in CI
      cft::SolveResult const a = cft::solve(narrow, cft::Solution{}, o);
      cft::SolveResult const b = cft::solve(inst, cft::Solution{}, o);
      EXPECT_EQ(b.sol.idxs, a.sol.idxs);
      EXPECT_EQ(b.bound, a.bound);
    }
  }
}

}  // namespace
