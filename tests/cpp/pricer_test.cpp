#include "cft/algorithms/pricer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
using Map = std::vector<ColIdx>;

TEST(pricer, bound_reduced_costs_and_core) {
  //        c0      c1      c2   c3   c4
  // rows  {0,1}   {1,2}   {2}  {0}  {}      u = (1, 0.5, 2)
  // cost   2       1       3    0.5  0.05
  // r      0.5    -1.5     1   -0.5  0.05   bound = 3.5 - 1.5 - 0.5 = 1.5
  auto const inst =
      cft::test::make_instance({{0, 1}, {1, 2}, {2}, {0}, {}}, {2, 1, 3, 0.5F, 0.05F});
  cft::Pricer<RowIdx> pricer;
  cft::CoreInstance<RowIdx> core;
  EXPECT_EQ(pricer(inst, {1, 0.5F, 2}, core), 1.5F);
  EXPECT_EQ(pricer.reduced_costs, (std::vector<float>{0.5F, -1.5F, 1, -0.5F, 0.05F}));
  // First set c1, c3, c4 in index order; then row 0 adds c0 and row 2 adds c2.
  EXPECT_EQ(core.col_map, (Map{1, 3, 4, 0, 2}));
  EXPECT_EQ(core.cols.idxs, (std::vector<RowIdx>{1, 2, 0, 0, 1, 2}));
  EXPECT_EQ(core.cols.begs, (std::vector<std::size_t>{0, 2, 3, 3, 5, 6}));
  EXPECT_EQ(core.costs, (std::vector<float>{1, 0.5F, 0.05F, 2, 3}));
  EXPECT_EQ(core.rows, (std::vector<std::vector<ColIdx>>{{1, 3}, {0, 3}, {0, 4}}));

  // A second call rebuilds the core from scratch.
  EXPECT_EQ(pricer(inst, {0, 0, 0}, core), 0.0F);
  EXPECT_EQ(core.col_map, (Map{4, 3, 0, 1, 2}));
  EXPECT_EQ(core.costs.size(), 5U);
  EXPECT_EQ(core.rows.size(), 3U);
}

TEST(pricer, core_composition_rules) {
  struct Case {
    const char* what;
    Cols cols;
    std::vector<float> costs;
    std::vector<float> u;
    Map first;   // the first set, in any order (the capping selection leaves it unsorted)
    Map second;  // the rows' choices, in order
  };
  Cols const seven_on_row0(7, std::vector<RowIdx>{0});
  Cols eleven_and_row1(10, std::vector<RowIdx>{0});
  eleven_and_row1.push_back({0, 1});
  eleven_and_row1.push_back({1});
  const Case cases[] = {
      {"no column below 0.1: the rows' choices only, cheapest first",
       seven_on_row0,
       {5, 3, 7, 1, 2, 6, 4},
       {0},
       {},
       {3, 4, 1, 6, 0}},
      {"a row with 5 or fewer columns: all of them",
       {{0}, {0, 1}, {0}, {1}},
       {1, 2, 3, 1},
       {0, 0},
       {},
       {0, 1, 2, 3}},
      {"a first-set column chosen by a row stays at its first-set position",
       {{0}, {0}},
       {5, 0},
       {0},
       {1},
       {0}},
      {"exactly 5 per row below 0.1: all stay, nothing is cut",
       {{0}, {0}, {0}, {0}, {0}, {0}},
       {1, 2, 3, 4, 5, 20},
       {10},
       {0, 1, 2, 3, 4},
       {}},
      {"one more than 5 per row: the dearest is cut",
       {{0}, {0}, {0}, {0}, {0}, {0}, {0}},
       {3, 1, 5, 2, 4, 6, 30},
       {10},
       {0, 1, 2, 3, 4},
       {}},
      {"a cut column comes back through another row's choice",
       eleven_and_row1,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 50, 1},
       {100, 0},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {10, 11}},
      {"equal reduced costs: the first listed wins the last slot, equal ones keep row order",
       {{0}, {0}, {0}, {0}, {0}, {0}},
       {5, 2, 2, 1, 3, 5},
       {0},
       {},
       {3, 1, 2, 4, 0}},
      {"a column without rows enters only through the first set",
       {{}, {}, {0}},
       {0.05F, 1, 1},
       {0},
       {0},
       {2}},
  };
  cft::Pricer<RowIdx> pricer;
  cft::CoreInstance<RowIdx> core;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const inst = cft::test::make_instance(c.cols, c.costs);
    pricer(inst, c.u, core);
    ASSERT_EQ(core.col_map.size(), c.first.size() + c.second.size());
    auto const split = core.col_map.begin() + static_cast<std::ptrdiff_t>(c.first.size());
    Map first(core.col_map.begin(), split);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(Map(split, core.col_map.end()), c.second);
  }
}

TEST(pricer, empty_instance_changes_nothing) {
  cft::Instance no_rows;
  no_rows.add({}, 1.0F);
  no_rows.prepare();
  cft::Instance no_cols;
  no_cols.rows.resize(2);
  for (cft::Instance const* inst : {&no_rows, &no_cols}) {
    cft::Pricer<RowIdx> pricer;
    pricer.reduced_costs = {42.0F};
    cft::CoreInstance<RowIdx> core;
    core.add({0}, 9.0F);
    core.col_map = {7};
    cft::CoreInstance<RowIdx> const before = core;
    EXPECT_EQ(pricer(*inst, std::vector<float>(inst->rows.size(), 1.0F), core), 0.0F);
    EXPECT_EQ(pricer.reduced_costs, (std::vector<float>{42.0F}));
    EXPECT_EQ(core.col_map, before.col_map);
    EXPECT_EQ(core.cols.idxs, before.cols.idxs);
    EXPECT_EQ(core.costs, before.costs);
  }
}

// What the core must hold, computed the slow way: the first set capped by a full sort, the
// rows' choices by a stable sort of each row.
struct ExpectedCore {
  Map first;  // sorted
  Map second;
};

ExpectedCore expected_core(cft::Instance const& inst, std::vector<float> const& r) {
  ExpectedCore out;
  for (std::size_t j = 0; j < r.size(); ++j)
    if (r[j] < 0.1F) out.first.push_back(static_cast<ColIdx>(j));
  auto const by_r = [&](ColIdx a, ColIdx b) {
    return r[static_cast<std::size_t>(a)] < r[static_cast<std::size_t>(b)];
  };
  std::size_t const cap = 5 * inst.rows.size();
  if (out.first.size() > cap) {
    std::stable_sort(out.first.begin(), out.first.end(), by_r);
    out.first.resize(cap);
  }
  std::sort(out.first.begin(), out.first.end());
  std::vector<char> in(r.size(), 0);
  for (ColIdx j : out.first) in[static_cast<std::size_t>(j)] = 1;
  for (auto const& row : inst.rows) {
    Map sorted = row;
    std::stable_sort(sorted.begin(), sorted.end(), by_r);
    sorted.resize(std::min<std::size_t>(5, sorted.size()));
    for (ColIdx j : sorted)
      if (!in[static_cast<std::size_t>(j)]) {
        in[static_cast<std::size_t>(j)] = 1;
        out.second.push_back(j);
      }
  }
  return out;
}

TEST(pricer, matches_the_slow_core_on_random_instances) {
  // Float costs and multipliers keep reduced costs distinct, so the cap's cut is unique.
  cft::Pricer<RowIdx> pricer;
  cft::CoreInstance<RowIdx> core;
  for (unsigned trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::mt19937 rng(trial);
    int const nrows = 1 + static_cast<int>(trial % 12);
    auto inst = cft::test::random_instance(rng, nrows, 10 + static_cast<int>(trial % 90), 0.25, 5);
    if (trial % 4 == 0) inst = cft::test::with_repeated_rows(rng, inst, 0.2);
    std::uniform_real_distribution<float> frac(0.0F, 1.0F);
    for (float& c : inst.costs) c += frac(rng);
    std::vector<float> u(inst.rows.size());
    float const scale = static_cast<float>(trial % 5);  // 0: nothing below 0.1
    for (float& x : u) x = scale * frac(rng);

    float const bound = pricer(inst, u, core);

    auto const r = cft::test::lagrangian_costs(inst, u);
    EXPECT_EQ(pricer.reduced_costs, r);
    float expected_bound = 0.0F;
    for (float x : u) expected_bound += x;
    for (float x : r)
      if (x < 0.0F) expected_bound += x;
    EXPECT_EQ(bound, expected_bound);

    auto const expected = expected_core(inst, r);
    ASSERT_EQ(core.col_map.size(), expected.first.size() + expected.second.size());
    auto const split = core.col_map.begin() + static_cast<std::ptrdiff_t>(expected.first.size());
    Map first(core.col_map.begin(), split);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, expected.first);
    EXPECT_EQ(Map(split, core.col_map.end()), expected.second);

    // The core holds exactly the mapped columns, and rows transposed from them.
    ASSERT_EQ(core.cols.size(), core.col_map.size());
    for (std::size_t k = 0; k < core.col_map.size(); ++k) {
      auto const j = static_cast<std::size_t>(core.col_map[k]);
      auto const want = inst.cols[j];
      auto const got = core.cols[k];
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << "column " << k;
      EXPECT_EQ(core.costs[k], inst.costs[j]);
    }
    std::vector<std::vector<ColIdx>> rows;
    cft::fill_rows_from_cols(core.cols, static_cast<RowIdx>(inst.rows.size()), rows);
    EXPECT_EQ(core.rows, rows);
    for (auto const& row : core.rows) EXPECT_FALSE(row.empty());
  }
}

TEST(pricer, keeps_the_first_listed_of_equal_reduced_costs_on_wide_instances) {
  // Integer costs and multipliers give many equal reduced costs, and many columns per row
  // let most rows take their cheapest columns from the candidates below a sampled
  // threshold; a row's five must still be the first listed among equals. Multipliers of 0
  // leave the first set empty (every cost is at least 1), so the core is the second set.
  struct Case {
    int nrows;
    int ncols;
    double density;
    int max_cost;
    float mult;
  };
  Case const cases[] = {{20, 3000, 0.02, 3, 0.0F},
                        {60, 5000, 0.01, 2, 0.0F},
                        {40, 4000, 0.03, 4, 0.25F},
                        {200, 2500, 0.004, 3, 0.25F}};
  cft::Pricer<RowIdx> pricer;
  cft::CoreInstance<RowIdx> core;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    std::mt19937 rng(static_cast<unsigned>(900 + c));
    auto const& k = cases[c];
    auto const inst = cft::test::random_instance(rng, k.nrows, k.ncols, k.density, k.max_cost);
    std::vector<float> const u(inst.rows.size(), k.mult);
    pricer(inst, u, core);
    auto const expected = expected_core(inst, cft::test::lagrangian_costs(inst, u));
    if (k.mult == 0.0F) {
      ASSERT_TRUE(expected.first.empty());
    }
    // Below the cap the first set is every column under 0.1, in index order.
    ASSERT_LE(expected.first.size(), 5 * inst.rows.size());
    auto const split = core.col_map.begin() + static_cast<std::ptrdiff_t>(expected.first.size());
    EXPECT_EQ(Map(core.col_map.begin(), split), expected.first);
    EXPECT_EQ(Map(split, core.col_map.end()), expected.second);
  }
}

TEST(pricer, repeated_calls_do_not_allocate) {
  std::mt19937 rng(5);
  auto const inst = cft::test::random_instance(rng, 50, 600, 0.05, 20);
  std::vector<float> const u(inst.rows.size(), 1.0F);
  cft::Pricer<RowIdx> pricer;
  cft::CoreInstance<RowIdx> core;
  float const bound = pricer(inst, u, core);
  Map const first_map = core.col_map;
  float again = 0.0F;
  EXPECT_EQ(cft::test::allocations_during([&] { again = pricer(inst, u, core); }), 0U);
  EXPECT_EQ(again, bound);
  EXPECT_EQ(core.col_map, first_map);
}

}  // namespace

TEST(pricer, gives_the_same_results_on_any_number_of_threads) {
  // Integer costs and multipliers of halves give many equal reduced costs, so a part that
  // broke a tie otherwise than one thread would show; repeated rows, columns of unequal
  // lengths and fewer columns than threads (empty parts) are among the cases.
  struct Case {
    int nrows;
    int ncols;
    double density;
    int max_cost;
    bool repeats;
  };
  Case const cases[] = {
      {30, 2000, 0.05, 3, false}, {80, 900, 0.02, 2, true}, {12, 2, 0.6, 2, false}};
  cft::ForkJoin two(2);
  cft::ForkJoin three(3);
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    std::mt19937 rng(static_cast<unsigned>(70 + c));
    auto const& k = cases[c];
    auto inst = cft::test::random_instance(rng, k.nrows, k.ncols, k.density, k.max_cost);
    if (k.repeats) inst = cft::test::with_repeated_rows(rng, inst, 0.2);
    std::uniform_int_distribution<int> halves(0, 3);
    std::vector<float> u(inst.rows.size());
    for (float& x : u) x = 0.5F * static_cast<float>(halves(rng));

    cft::Pricer<RowIdx> one;
    cft::CoreInstance<RowIdx> core_one;
    float const bound = one(inst, u, core_one);
    for (cft::ForkJoin* pool : {&two, &three}) {
      SCOPED_TRACE(std::to_string(pool->size()) + " threads");
      cft::Pricer<RowIdx> many;
      many.pool = pool;
      many.pool_min_nonzeros = 0;
      cft::CoreInstance<RowIdx> core;
      for (int call = 0; call < 2; ++call) {  // the second call reuses every buffer
        EXPECT_EQ(many(inst, u, core), bound);
        EXPECT_EQ(many.reduced_costs, one.reduced_costs);
        EXPECT_EQ(core.col_map, core_one.col_map);
        EXPECT_EQ(core.cols.idxs, core_one.cols.idxs);
        EXPECT_EQ(core.cols.begs, core_one.cols.begs);
        EXPECT_EQ(core.costs, core_one.costs);
        EXPECT_EQ(core.rows, core_one.rows);
      }
    }
  }
}
