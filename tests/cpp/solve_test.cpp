#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cft/algorithms/refinement.hpp"
#include "cft/solve/lagrangian_bound.hpp"
#include "cft/solve/portfolio.hpp"
#include "cft/solve/seed_stream.hpp"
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

cft::SolveOptions quiet_options(std::size_t threads) {
  cft::SolveOptions o;
  o.threads = threads;
  o.env.verbose = 0;
  o.tick_seconds = 0.01;
  return o;
}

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

TEST(solve, one_worker_with_seed_zero_repeats_run_exactly) {
  std::mt19937 rng(21);
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cft::Instance const inst = random_instance(rng, 80, 600, 0.04, 50);
    cft::Environment env;
    env.verbose = 0;
    cft::CftResult const ref = cft::run(env, inst, cft::Solution{});
    cft::SolveOptions o = quiet_options(1);
    o.search = cft::SearchMode::lagrangian;
    cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
    EXPECT_EQ(res.sol.idxs, ref.sol.idxs);
    EXPECT_EQ(res.sol.cost, ref.sol.cost);
    EXPECT_EQ(res.dual.mults, ref.dual.mults);
    EXPECT_EQ(res.runs, 1U);
    // The first-pass bound, lowered by a margin for its float sums, or that of its
    // multipliers summed in double, whichever is higher.
    auto const lb = static_cast<double>(ref.dual.lb);
    double const lowered = lb - 1e-4 * std::max(1.0, std::fabs(lb));
    EXPECT_EQ(res.bound, std::max({0.0, cft::lagrangian_bound(inst, ref.dual.mults), lowered}));
    EXPECT_NE(res.status, SolveStatus::time_limit);
    EXPECT_NE(res.status, SolveStatus::interrupted);
  }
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

TEST(solve, one_worker_without_a_time_limit_repeats_its_result_for_a_seed) {
  std::mt19937 rng(14);
  cft::Instance const inst = random_instance(rng, 150, 1500, 0.02, 100);
  for (ModeCase const& c : mode_cases) {
    if (c.threads != 1) continue;
    SCOPED_TRACE(c.name);
    cft::SolveOptions o = quiet_options(1);
    o.search = c.mode;
    o.seed = 7;
    o.local.max_stale_moves = 20'000;
    cft::SolveResult const a = cft::solve(inst, cft::Solution{}, o);
    cft::SolveResult const b = cft::solve(inst, cft::Solution{}, o);
    expect_valid(inst, a);
    EXPECT_EQ(a.sol.idxs, b.sol.idxs);
    EXPECT_EQ(a.sol.cost, b.sol.cost);
    EXPECT_EQ(a.bound, b.bound);
  }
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
    o.env.heur_iters = 5;  // short runs, so that even a loaded machine makes several
    // Long enough for several runs per worker in a sanitizer build too.
    o.clock.time_limit = 2.0;
    o.restarts = c.policy;
    std::vector<cft::IncumbentView> ticks;
    o.on_tick = [&](cft::IncumbentView const& v) { ticks.push_back(v); };
    cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
    expect_valid(inst, res);
    // Unit costs on random rows leave a gap that the bound rarely closes.
    ASSERT_EQ(res.status, SolveStatus::time_limit);
    EXPECT_GT(res.runs, 2U);
    EXPECT_GE(res.time, 2.0);
    ASSERT_FALSE(ticks.empty());
    EXPECT_LE(ticks.back().runs, res.runs);
  }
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

TEST(solve, a_stop_request_ends_every_worker_with_the_best_cover) {
  std::mt19937 rng(10);
  cft::Instance const inst = random_instance(rng, 400, 8000, 0.02, 100);
  std::atomic<bool> flag{false};
  cft::SolveOptions o = quiet_options(2);
  o.clock.time_limit = 60.0;
  o.stop = &flag;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    flag.store(true);
  });
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
  stopper.join();
  expect_valid(inst, res);
  EXPECT_EQ(res.status, SolveStatus::interrupted);
  EXPECT_LT(res.time, 5.0);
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

TEST(solve, refuses_what_run_refuses_before_any_worker_starts) {
  cft::Instance const inst = make_instance({{0}, {1}}, {1.0F, 1.0F});
  cft::SolveOptions o = quiet_options(2);
  cft::test::expect_throw_message<std::invalid_argument>(
      [&] {
        cft::solve(inst, cft::Solution{{0}, 1.0F}, o);
      },
      "Initial solution does not cover row 1.");
}

}  // namespace
