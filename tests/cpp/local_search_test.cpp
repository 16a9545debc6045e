#include "cft/local_search/local_search.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/alloc_counter.hpp"
#include "support/cover_util.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::RowIdx;
using cft::test::Cols;

using cft::test::unlimited;

/// Every column of the instance: always a cover.
cft::Solution all_columns(cft::Instance const& inst) {
  cft::Solution sol;
  for (std::size_t j = 0; j < inst.cols.size(); ++j) sol.idxs.push_back(static_cast<ColIdx>(j));
  sol.cost = cft::test::cost_of(inst, sol.idxs);
  return sol;
}

/// Sorted distinct columns that cover every row, with the cost summed in that order.
void expect_exact_cover(cft::Instance const& inst, cft::Solution const& sol) {
  EXPECT_TRUE(cft::test::covers_all_rows(inst, sol.idxs));
  for (std::size_t p = 1; p < sol.idxs.size(); ++p) EXPECT_LT(sol.idxs[p - 1], sol.idxs[p]);
  EXPECT_EQ(sol.cost, cft::test::cost_of(inst, sol.idxs));
}

/// A copy of `inst` with every column's cost replaced.
cft::Instance with_costs(cft::Instance const& inst, std::vector<float> const& costs) {
  cft::Instance out;
  for (std::size_t j = 0; j < inst.cols.size(); ++j) {
    auto col = inst.cols[j];
    out.add(std::vector<RowIdx>(col.begin(), col.end()), costs[j]);
  }
  out.prepare();
  return out;
}

/// Tiny random instances of every cost kind: unit, integer, fractional, with zero costs,
/// and with rows listed twice by a column.
cft::Instance tiny_instance(std::mt19937& rng, int trial) {
  std::uniform_int_distribution<int> nrows(1, 8);
  std::uniform_int_distribution<int> ncols(1, 12);
  int const kind = trial % 5;
  auto inst = cft::test::random_instance(rng, nrows(rng), ncols(rng), 0.3, kind == 0 ? 1 : 9);
  std::vector<float> costs = inst.costs;
  std::uniform_real_distribution<float> frac(0.0F, 3.0F);
  std::bernoulli_distribution zero(0.3);
  for (float& c : costs) {
    if (kind == 2) c = frac(rng);
    if (kind == 3 && zero(rng)) c = 0.0F;
  }
  if (kind == 4) return cft::test::with_repeated_rows(rng, inst, 0.4);
  return with_costs(inst, costs);
}

TEST(local_search, matches_brute_force_on_tiny_instances) {
  std::mt19937 rng(7);
  cft::LocalSearch<RowIdx> ls;
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    auto const inst = tiny_instance(rng, trial);
    float const optimum = cft::test::brute_force_optimum(inst);
    auto const start = all_columns(inst);

    // Every accepted move is checked against a recomputation from scratch (check_moves
    // throws on a difference), every reported cover is a cheaper exact cover.
    cft::LocalSearchParams params;
    params.seed = static_cast<std::uint64_t>(trial);
    params.max_moves = 1000;
    params.check_moves = true;
    float last = start.cost;
    auto const on_improve = [&](cft::Solution const& s) {
      expect_exact_cover(inst, s);
      EXPECT_LT(s.cost, last);
      last = s.cost;
    };
    auto const sol = ls(inst, start, {}, params, {}, on_improve);
    expect_exact_cover(inst, sol);
    EXPECT_EQ(sol.cost, optimum);
    EXPECT_EQ(sol.cost, last);  // the result is the last reported cover, or the start

    // Candidates restricted by multipliers: still a cover, never dearer than the start.
    std::uniform_real_distribution<float> mult(0.0F, 3.0F);
    std::vector<float> mults(inst.rows.size());
    for (float& u : mults) u = mult(rng);
    params.candidates_per_row = 1;
    params.max_moves = 300;
    auto const restricted = ls(inst, start, mults, params, {}, {});
    expect_exact_cover(inst, restricted);
    EXPECT_LE(restricted.cost, start.cost);
    EXPECT_GE(restricted.cost, optimum);
  }
}

TEST(local_search, improves_a_larger_start_and_repeats_itself) {
  std::mt19937 rng(11);
  for (int max_cost : {1, 20}) {
    SCOPED_TRACE("max cost " + std::to_string(max_cost));
    auto const inst = cft::test::random_instance(rng, 60, 300, 0.05, max_cost);
    auto const start = all_columns(inst);
    cft::LocalSearchParams params;
    params.seed = 3;
    params.max_moves = 20000;
    std::vector<float> costs_a;
    std::vector<float> costs_b;
    cft::LocalSearch<RowIdx> ls;
    auto const a =
        ls(inst, start, {}, params, {}, [&](auto const& s) { costs_a.push_back(s.cost); });
    std::uint64_t const moves = ls.moves();
    // The same object again (its storage reused), and a fresh one.
    auto const b =
        ls(inst, start, {}, params, {}, [&](auto const& s) { costs_b.push_back(s.cost); });
    auto const c = cft::LocalSearch<RowIdx>{}(inst, start, {}, params, {}, {});
    expect_exact_cover(inst, a);
    EXPECT_LT(a.cost, start.cost);
    EXPECT_EQ(a.idxs, b.idxs);
    EXPECT_EQ(a.idxs, c.idxs);
    EXPECT_EQ(costs_a, costs_b);
    EXPECT_EQ(ls.moves(), moves);

    // A better start: the result is never dearer than it.
    auto const again = ls(inst, a, {}, params, {}, {});
    expect_exact_cover(inst, again);
    EXPECT_LE(again.cost, a.cost);
  }
}

TEST(local_search, honours_should_stop_and_its_limits) {
  std::mt19937 rng(5);
  auto const inst = cft::test::random_instance(rng, 80, 400, 0.05, 10);
  auto const start = all_columns(inst);
  cft::LocalSearch<RowIdx> ls;
  cft::LocalSearchParams params;
  params.max_stale_moves = unlimited;

  // Polled before the first move and every 256 moves: stops at the third poll.
  int polls = 0;
  auto const sol = ls(inst, start, {}, params, [&] { return ++polls == 3; }, {});
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(ls.moves(), 512U);
  expect_exact_cover(inst, sol);

  // Stopped at once: the start without its redundant columns.
  int reports = 0;
  auto const at_once = ls(
      inst, start, {}, params, [] { return true; },
      [&](cft::Solution const& s) {
        ++reports;
        expect_exact_cover(inst, s);
      });
  EXPECT_EQ(ls.moves(), 0U);
  EXPECT_EQ(reports, 1);
  expect_exact_cover(inst, at_once);
  EXPECT_LT(at_once.cost, start.cost);
  EXPECT_TRUE(cft::test::is_subsequence(at_once.idxs, start.idxs));

  // Without a stop function the move limits end the call.
  params.max_moves = 1000;
  ls(inst, start, {}, params, {}, {});
  EXPECT_EQ(ls.moves(), 1000U);
  params.max_moves = unlimited;
  params.max_stale_moves = 700;
  ls(inst, start, {}, params, {}, {});
  EXPECT_GE(ls.moves(), 700U);
  EXPECT_LT(ls.moves(), unlimited);
}

TEST(local_search, a_perturbed_start_is_left_and_repaired) {
  std::mt19937 rng(13);
  auto const inst = cft::test::random_instance(rng, 60, 300, 0.05, 1);
  cft::LocalSearchParams params;
  params.seed = 4;
  params.max_moves = 20000;
  cft::LocalSearch<RowIdx> ls;
  // A cover the search returns to from its own start: a local optimum of its moves.
  auto const local_opt = ls(inst, all_columns(inst), {}, params, {}, {});
  std::size_t const size = local_opt.idxs.size();
  ASSERT_GT(size, 3U);

  params.check_moves = true;  // the counts after the drop are checked as after a move
  params.max_moves = 2000;
  struct Case {
    char const* what;
    std::uint32_t perturb;
  };
  Case const cases[] = {
      {"one column", 1},
      {"half the columns", static_cast<std::uint32_t>(size / 2)},
      {"more columns than the cover has", static_cast<std::uint32_t>(size + 5)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    params.perturb = c.perturb;
    std::vector<float> reported;
    auto const sol = ls(inst, local_opt, {}, params, {},
                        [&](cft::Solution const& s) { reported.push_back(s.cost); });
    expect_exact_cover(inst, sol);
    EXPECT_LE(sol.cost, local_opt.cost);
    for (float cost : reported) EXPECT_LT(cost, local_opt.cost);  // never the dearer repair
    // The same seed and perturbation: the same moves.
    auto const again = ls(inst, local_opt, {}, params, {}, {});
    EXPECT_EQ(again.idxs, sol.idxs);

    // Stopped before the first move: the start, whatever was dropped.
    auto const stopped = ls(inst, local_opt, {}, params, [] { return true; }, {});
    EXPECT_EQ(stopped.idxs, local_opt.idxs);
  }

  // A drop leads elsewhere: on an instance whose short searches end at covers of differing
  // cost, a search from a perturbed start ends where the unperturbed one of its seed does not.
  auto const larger = cft::test::random_instance(rng, 150, 1500, 0.02, 1);
  params.check_moves = false;
  params.max_moves = 3000;
  params.perturb = 0;
  auto const short_opt = ls(larger, all_columns(larger), {}, params, {}, {});
  std::vector<std::vector<ColIdx>> plain;
  std::vector<std::vector<ColIdx>> kicked;
  for (std::uint64_t seed = 0; seed < 6; ++seed) {
    params.seed = seed;
    params.perturb = 0;
    plain.push_back(ls(larger, short_opt, {}, params, {}, {}).idxs);
    params.perturb = static_cast<std::uint32_t>(short_opt.idxs.size() / 4);
    kicked.push_back(ls(larger, short_opt, {}, params, {}, {}).idxs);
  }
  EXPECT_NE(plain, kicked);
}

TEST(local_search, edge_cases) {
  struct Case {
    const char* what;
    Cols cols;
    std::vector<float> costs;
    std::vector<ColIdx> start;
    float expected_cost;
  };
  const Case cases[] = {
      {"single row", {{0}, {0}, {0}}, {3, 1, 2}, {0, 2}, 1},
      {"zero-cost columns cover everything",
       {{0, 1}, {1, 2}, {2}, {0}},
       {0, 0, 5, 1},
       {2, 3, 1},
       0},
      {"zero-cost column next to a dear one", {{0, 1}, {2}, {2}}, {0, 4, 1}, {0, 1}, 1},
      {"rows listed twice", {{0, 0, 1}, {1, 2, 1}, {2, 2}, {0, 1, 2, 0}}, {1, 1, 1, 3}, {3}, 2},
      {"start repeats a column", {{0}, {1}, {0, 1}}, {1, 1, 1}, {0, 1, 0, 1}, 1},
      {"no rows", {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto const inst = cft::test::make_instance(c.cols, c.costs);
    cft::Solution start{c.start, 0.0F};
    cft::LocalSearchParams params;
    params.check_moves = true;
    params.max_moves = 5000;
    // No stop function: a cover of cost 0 or the move limit ends the call.
    auto const sol = cft::LocalSearch<RowIdx>{}(inst, start, {}, params, {}, {});
    expect_exact_cover(inst, sol);
    EXPECT_EQ(sol.cost, c.expected_cost);
  }

  // A cover of cost 0 ends the search without a move limit.
  auto const free_cover = cft::test::make_instance({{0, 1}, {1}, {0}}, {0, 1, 1});
  cft::LocalSearchParams params;
  params.max_stale_moves = unlimited;
  cft::LocalSearch<RowIdx> ls;
  auto const sol = ls(free_cover, {{1, 2}, 2.0F}, {}, params, {}, {});
  EXPECT_EQ(sol.idxs, std::vector<ColIdx>{0});
  EXPECT_EQ(sol.cost, 0.0F);
}

TEST(local_search, rejects_bad_input) {
  auto const inst = cft::test::make_instance({{0}, {1}, {0, 1}}, {1, 1, 3});
  cft::LocalSearch<RowIdx> ls;
  cft::LocalSearchParams params;
  params.max_moves = 1000;
  using cft::test::expect_throw_message;
  expect_throw_message<std::invalid_argument>(
      [&] {
        ls(inst, {{0}, 1.0F}, {}, params, {}, {});
      },
      "local search: the start leaves row 1 uncovered");
  expect_throw_message<std::invalid_argument>(
      [&] {
        ls(inst, {{0, 3}, 1.0F}, {}, params, {}, {});
      },
      "local search: start column 3 out of range");
  expect_throw_message<std::invalid_argument>(
      [&] {
        ls(inst, {{2}, 3.0F}, {1.0F}, params, {}, {});
      },
      "local search: 1 multipliers for 2 rows");
  // Still usable afterwards.
  auto const sol = ls(inst, {{2}, 3.0F}, {}, params, {}, {});
  EXPECT_EQ(sol.idxs, (std::vector<ColIdx>{0, 1}));
}

TEST(local_search, check_cover_finds_faults) {
  auto const inst = cft::test::make_instance({{0}, {1}, {0, 1}}, {0.1F, 0.2F, 0.7F});
  struct Case {
    const char* what;
    cft::Solution sol;
    const char* message;  // empty: accepted
  };
  const Case cases[] = {
      {"exact cover", {{0, 1}, 0.1F + 0.2F}, ""},
      {"row uncovered", {{0}, 0.1F}, "cover check: row 1 uncovered"},
      {"cost off", {{2}, 0.8F}, "cover check: cost 0.800000, columns sum to 0.700000"},
      {"not increasing",
       {{1, 0}, 0.3F},
       "cover check: columns not strictly increasing at position 1"},
      {"repeated", {{2, 2}, 1.4F}, "cover check: columns not strictly increasing at position 1"},
      {"out of range", {{3}, 0.0F}, "cover check: column 3 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.message).empty())
      EXPECT_NO_THROW(cft::check_cover(inst, c.sol));
    else
      cft::test::expect_throw_message<std::logic_error>([&] { cft::check_cover(inst, c.sol); },
                                                        c.message);
  }
}

TEST(local_search, moves_allocate_nothing) {
  std::mt19937 rng(9);
  for (int max_cost : {1, 30}) {
    auto const inst = cft::test::random_instance(rng, 100, 500, 0.04, max_cost);
    auto const start = all_columns(inst);
    cft::LocalSearch<RowIdx> ls;
    cft::LocalSearchParams params;
    params.max_moves = 10;
    ls(inst, start, {}, params, {}, {});  // grows the storage
    auto const few = cft::test::allocations_during([&] { ls(inst, start, {}, params, {}, {}); });
    params.max_moves = 50000;
    auto const many = cft::test::allocations_during([&] { ls(inst, start, {}, params, {}, {}); });
    EXPECT_EQ(few, many) << "max cost " << max_cost;
  }
}

}  // namespace
