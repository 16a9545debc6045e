#include "cft/algorithms/redundancy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_counter.hpp"
#include "support/cover_util.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;
using cft::test::Cols;
using cft::test::Sol;

constexpr float no_cutoff = cft::test::flt_max;

// Runs redundancy removal the way the greedy hands a solution over: with total_cover
// filled from `sol`.
float run(cft::Instance const& inst, cft::RedundancyData<RowIdx>& red, Sol& sol, float cutoff) {
  red.total_cover = cft::test::cover_counts(inst, sol);
  return cft::remove_redundancies(inst, red, sol, cutoff);
}

// Eleven rows, each covered by a column of cost 1 of its own, and a column of cost 100
// covering all of them: the 12 columns of the full solution are all candidates.
Cols singles_and_one_wide() {
  Cols cols;
  std::vector<RowIdx> all;
  for (RowIdx r = 0; r < 11; ++r) {
    cols.push_back({r});
    all.push_back(r);
  }
  cols.push_back(all);
  return cols;
}

TEST(redundancy, every_outcome_of_a_call) {
  struct Case {
    const char* what;
    Cols cols;
    std::vector<float> costs;
    Sol sol;
    float cutoff;
    float expected_cost;
    Sol expected_sol;
  };
  Cols const wide = singles_and_one_wide();
  std::vector<float> const wide_costs = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 100};
  Sol const wide_sol = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

  // Ten candidates of cost 1 on row 0, and F (50) and B (100) both covering rows 0..10:
  // dropping B makes F must-stay, and F covers every row.
  Cols full_after_drop;
  std::vector<float> full_after_drop_costs;
  for (int k = 0; k < 10; ++k) {
    full_after_drop.push_back({0});
    full_after_drop_costs.push_back(1);
  }
  std::vector<RowIdx> all;
  for (RowIdx r = 0; r < 11; ++r) all.push_back(r);
  full_after_drop.push_back(all);  // F, column 10
  full_after_drop.push_back(all);  // B, column 11
  full_after_drop_costs.push_back(50);
  full_after_drop_costs.push_back(100);

  const Case cases[] = {
      {"must-stay columns reach the cutoff: their cost so far, sol untouched",
       {{0}, {1}, {2}},
       {3, 4, 5},
       {0, 1, 2},
       6,
       7,
       {0, 1, 2}},
      {"every column covers a row alone: the whole cost, sol untouched",
       {{0}, {1}, {2}},
       {3, 4, 5},
       {0, 1, 2},
       no_cutoff,
       12,
       {0, 1, 2}},
      {"must-stay columns cover every row: candidates and the empty column go",
       {{0, 1}, {1, 2}, {1}, {}},
       {2, 2, 1, 0.5F},
       {0, 1, 2, 3},
       no_cutoff,
       4,
       {0, 1}},
      {"dropping the dearest makes the rest must-stay above the cutoff: sol untouched", wide,
       wide_costs, wide_sol, 10, 11, wide_sol},
      {"dropping the dearest leaves no candidate",
       wide,
       wide_costs,
       wide_sol,
       no_cutoff,
       11,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"dropping makes a must-stay column cover every row: the other candidates go",
       full_after_drop,
       full_after_drop_costs,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       no_cutoff,
       50,
       {10}},
      {"exact search keeps the cheaper of two equal columns",
       {{0, 1}, {0, 1}},
       {3, 2},
       {0, 1},
       no_cutoff,
       2,
       {1}},
      {"exact search finds nothing below the cutoff: the cutoff, sol untouched",
       {{0, 1}, {0, 1}},
       {3, 2},
       {0, 1},
       2,
       2,
       {0, 1}},
      {"partial solution: rows it covered stay covered, the others stay uncovered",
       {{0}, {0}, {2}, {1, 2}},
       {1, 2, 1, 1},
       {0, 1},
       no_cutoff,
       1,
       {0}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const inst = cft::test::make_instance(c.cols, c.costs);
    cft::RedundancyData<RowIdx> red;
    Sol sol = c.sol;
    EXPECT_EQ(run(inst, red, sol, c.cutoff), c.expected_cost);
    EXPECT_EQ(sol, c.expected_sol);
    EXPECT_TRUE(cft::test::covers_rows_of(inst, sol, c.sol));
  }
}

// Sizes of random trials: solutions of up to 10 columns go straight to the exhaustive
// search; larger ones are first thinned by dropping the dearest candidates.
struct Trial {
  std::mt19937 rng;
  cft::Instance inst;
  Sol sol;
};

Trial random_trial(unsigned seed, int nrows, int ncols, std::size_t max_sol) {
  Trial t{std::mt19937(seed), {}, {}};
  t.inst = cft::test::random_instance(t.rng, nrows, ncols, 0.35, 9);
  // A random subset of the columns, in random order, as a greedy would hand over.
  std::vector<ColIdx> all(static_cast<std::size_t>(ncols));
  for (std::size_t j = 0; j < all.size(); ++j) all[j] = static_cast<ColIdx>(j);
  std::shuffle(all.begin(), all.end(), t.rng);
  std::uniform_int_distribution<std::size_t> size(0, max_sol);
  all.resize(size(t.rng));
  t.sol = all;
  return t;
}

TEST(redundancy, finds_the_cheapest_subcover_below_the_cutoff) {
  // Integer costs keep every sum exact, whatever the order of summation.
  cft::RedundancyData<RowIdx> red;  // reused across trials, as the greedy reuses it
  for (unsigned trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Trial t = random_trial(trial, 7, 14, 10);
    float const optimum = cft::test::cheapest_subcover(t.inst, t.sol);
    float const full = cft::test::cost_of(t.inst, t.sol);
    std::uniform_int_distribution<int> pick(0, 3);
    float const cutoffs[] = {no_cutoff, optimum + 1, optimum, full};
    float const cutoff = cutoffs[pick(t.rng)];

    Sol sol = t.sol;
    float const result = run(t.inst, red, sol, cutoff);
    if (optimum < cutoff) {
      EXPECT_EQ(result, optimum);
      EXPECT_EQ(cft::test::cost_of(t.inst, sol), optimum);
      EXPECT_TRUE(cft::test::is_subsequence(sol, t.sol));
      EXPECT_TRUE(cft::test::covers_rows_of(t.inst, sol, t.sol));
    } else {
      EXPECT_GE(result, cutoff);
      EXPECT_EQ(sol, t.sol);
    }
  }
}

TEST(redundancy, thinning_large_solutions_keeps_them_covering) {
  cft::RedundancyData<RowIdx> red;
  for (unsigned trial = 0; trial < 500; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Trial t = random_trial(trial, 10, 30, 30);
    Sol sol = t.sol;
    float const result = run(t.inst, red, sol, no_cutoff);
    EXPECT_TRUE(cft::test::is_subsequence(sol, t.sol));
    EXPECT_TRUE(cft::test::covers_rows_of(t.inst, sol, t.sol));
    EXPECT_EQ(result, cft::test::cost_of(t.inst, sol));
    // With positive costs the result is irredundant: a must-stay column is the last cover
    // of one of its rows, and the cheapest kept set has no column to spare.
    for (std::size_t p = 0; p < sol.size(); ++p) {
      Sol less = sol;
      less.erase(less.begin() + static_cast<std::ptrdiff_t>(p));
      EXPECT_FALSE(cft::test::covers_rows_of(t.inst, less, t.sol)) << "column " << sol[p];
    }
  }
}

TEST(redundancy, repeated_calls_do_not_allocate) {
  std::mt19937 rng(7);
  auto const inst = cft::test::random_instance(rng, 12, 40, 0.3, 9);
  Sol const full = [&] {
    Sol s;
    for (ColIdx j = 0; j < 40; ++j) s.push_back(j);
    return s;
  }();
  cft::RedundancyData<RowIdx> red;
  Sol sol;
  sol.reserve(full.size());
  auto const call = [&] {
    sol = full;  // copies into the reserved storage
    red.total_cover = cft::test::cover_counts(inst, full);
  };
  call();
  cft::remove_redundancies(inst, red, sol, no_cutoff);
  call();
  EXPECT_EQ(
      cft::test::allocations_during([&] { cft::remove_redundancies(inst, red, sol, no_cutoff); }),
      0U);
}

}  // namespace
