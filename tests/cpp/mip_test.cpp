// The MIP worker beside the search: the turn the two share, the policy that lends it, and
// whole solves with each back end, a failing one and several at once.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cft/solve/mip_backend.hpp"
#include "cft/solve/mip_worker.hpp"
#include "cft/solve/portfolio.hpp"
#include "cft/solve/proof_policy.hpp"
#include "support/test_util.hpp"

namespace {

using cft::ColIdx;
using cft::MipBackend;
using cft::ProofMove;
using cft::SolveStatus;
using cft::test::covers_all_rows;
using cft::test::quiet_options;

// The optimum by enumeration, summed in double.
double optimum(cft::Instance const& inst) {
  std::size_t const n = inst.cols.size();
  double best = std::numeric_limits<double>::infinity();
  // Each mask is one subset: bit j selects column j, so mask 5 stands for columns 0 and 2. The
  // work doubles with every column; the 14 columns used here mean 16,384 subsets.
  for (std::size_t mask = 0; mask < (std::size_t{1} << n); ++mask) {
    std::vector<ColIdx> cols;
    double cost = 0.0;
    for (std::size_t j = 0; j < n; ++j)
      if ((mask >> j) & 1U) {
        cols.push_back(static_cast<ColIdx>(j));
        cost += static_cast<double>(inst.costs[j]);
      }
    // Comparing the cost first skips the coverage check for subsets that cannot improve. If no
    // subset covers all rows, the result stays infinite.
    if (cost < best && covers_all_rows(inst, cols)) best = cost;
  }
  return best;
}

// Widens every single-precision cost before adding, so the comparisons below, some as tight as
// 1e-9, do not pick up the rounding of a float sum.
double exact_cost(cft::Instance const& inst, std::vector<ColIdx> const& cols) {
  double sum = 0.0;
  for (ColIdx j : cols) sum += static_cast<double>(inst.costs[static_cast<std::size_t>(j)]);
  return sum;
}

// A random instance whose costs are of `kind`: unit, whole numbers, fractions (single
// precision, close together) or whole numbers with zeros among them.
enum class Costs { unit, whole, fractional, zeros };

// Nine rows and 14 columns keep the instance small enough for optimum() to enumerate. Only the
// costs depend on `kind`; the rows of each column come from random_instance.
cft::Instance costed_instance(std::mt19937& rng, Costs kind) {
  cft::Instance inst = cft::test::random_instance(rng, 9, 14, 0.3, 9);
  std::uniform_real_distribution<double> noise(0.0, 1e-5);
  std::uniform_int_distribution<int> whole(0, 9);
  for (float& c : inst.costs) switch (kind) {
      case Costs::unit:
        c = 1.0F;
        break;
      case Costs::whole:
        break;
      case Costs::fractional:
        // A drawn cost of 7 becomes 0.07 plus less than 0.00001, so columns that cost the same
        // before now differ by a tiny amount.
        c = static_cast<float>(0.01 * static_cast<double>(c) + noise(rng));
        break;
      case Costs::zeros:
        // The first draw makes three costs in ten zero. Otherwise a second draw sets the cost and
        // may be 0 as well, so a cost is zero with probability 0.3 + 0.7 * 0.1 = 0.37.
        c = static_cast<float>(whole(rng) < 3 ? 0 : whole(rng));
        break;
    }
  return inst;
}

// Options of a solve whose MIP worker gets the turn as soon as the search has a cover
// and a first pass, and gives it back at once unless its bound moves.
cft::SolveOptions eager_mip(std::size_t threads, cft::MipSolver solver) {
  cft::SolveOptions o = quiet_options(threads);
  o.mip = std::move(solver);
  // A gap relative to the cost is at most 1 while the bound is not negative, so this setting puts
  // even a very weak bound within reach.
  o.proof.reach_gap = 1.0;
  o.proof.min_turn_seconds = 0.0;
  o.proof.min_turn_share = 0.0;
  // Bounds the local search by moves without progress, because several tests below set no time
  // limit.
  o.local.max_stale_moves = 2000;
  return o;
}

struct BackendCase {
  char const* name;
  MipBackend backend;
  std::size_t threads;
};
// Crosses both back ends with one and two threads; the name goes into the trace, so a failure
// tells which combination broke.
BackendCase const backend_cases[] = {
    {"highs, 1 thread", MipBackend::highs, 1},
    {"highs, 2 threads", MipBackend::highs, 2},
    {"cbc, 1 thread", MipBackend::cbc, 1},
    {"cbc, 2 threads", MipBackend::cbc, 2},
};

TEST(mip_worker, a_claimed_optimum_is_the_optimum_and_the_bound_never_passes_it) {
  for (BackendCase const& c : backend_cases) {
    SCOPED_TRACE(c.name);
    // Seeded anew for each case, so every back end and thread count solves the same 24 instances.
    std::mt19937 rng(31);
    for (Costs kind : {Costs::unit, Costs::whole, Costs::fractional, Costs::zeros}) {
      for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(fmt::format("costs {} trial {}", static_cast<int>(kind), trial));
        cft::Instance const inst = costed_instance(rng, kind);
        double const opt = optimum(inst);
        cft::SolveOptions o = eager_mip(c.threads, cft::mip_solver(c.backend));
        o.seed = static_cast<std::uint64_t>(trial);
        cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
        EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
        EXPECT_EQ(res.mip_error, "");
        // The bound may equal the optimum, so the slack only absorbs rounding: 1.2e-8 for an
        // optimum of 12, and never less than 1e-9 for optima below 1.
        EXPECT_LE(res.bound, opt + 1e-9 * std::max(1.0, opt));
        // Without a time limit the MIP worker runs once the search has ended, until it
        // proves (these are small) or its bound stands still.
        EXPECT_EQ(res.status, SolveStatus::optimal);
        // EXPECT_EQ does not end the test, so this guard keeps a missing proof from also being
        // reported as a wrong cost.
        if (res.status == SolveStatus::optimal) {
          EXPECT_NEAR(exact_cost(inst, res.sol.idxs), opt, 1e-7 * std::max(1.0, opt));
        }
      }
    }
  }
}

// scp41's shape at a hundredth of its costs with noise below 1e-5: covers within a few
// millionths of each other, where a solver's gap tolerance would claim the wrong one.
TEST(mip_worker, close_fractional_costs_are_proven_to_the_precision_of_the_costs) {
  // With 120 columns enumeration is out of the question, so a second solve supplies the reference
  // cost instead of optimum().
  std::mt19937 rng(2);
  cft::Instance inst = cft::test::random_instance(rng, 40, 120, 0.05, 100);
  std::uniform_real_distribution<double> noise(0.0, 1e-5);
  for (float& c : inst.costs) c = static_cast<float>(0.01 * static_cast<double>(c) + noise(rng));
  for (MipBackend b : {MipBackend::highs, MipBackend::cbc}) {
    SCOPED_TRACE(std::string(cft::backend_name(b)));
    cft::SolveOptions o = eager_mip(1, cft::mip_solver(b));
    cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
    // The reference: HiGHS alone on the model.
    cft::SolveOptions ref = eager_mip(1, cft::mip_solver(MipBackend::highs));
    ref.search = cft::SearchMode::local;
    // One stale move ends the local search almost at once, and as it computes no bound, the proof
    // is left to the MIP worker.
    ref.local.max_stale_moves = 1;
    cft::SolveResult const alone = cft::solve(inst, cft::Solution{}, ref);
    double const cost = exact_cost(inst, res.sol.idxs);
    EXPECT_LE(res.bound, cost);
    // A proof is not demanded here; only a claimed one is held to account. The comparison is
    // one-sided: the cover may be cheaper than the reference, but dearer by at most one part in
    // ten million, 5e-7 at a cost of 5, well below the noise of 1e-5.
    if (res.status == SolveStatus::optimal) {
      EXPECT_LE(cost, exact_cost(inst, alone.sol.idxs) * (1 + 1e-7));
      EXPECT_TRUE(res.proved_by_mip);
    }
  }
}

TEST(mip_worker, a_failing_back_end_leaves_the_search_its_whole_time) {
  // Large enough that the search proves nothing by its bound within the time limit.
  std::mt19937 rng(8);
  cft::Instance const inst = cft::test::random_instance(rng, 300, 1000, 0.02, 1);
  struct Case {
    char const* name;
    cft::MipSolver solver;
    std::string error;
  };
  // A back end can fail by filling in `error` or by throwing. Both must end up as the same kind of
  // result, with the text unchanged in mip_error.
  Case const cases[] = {
      {"reports an error",
       [](cft::MipProblem const&, cft::MipHooks&) {
         cft::MipOutcome out;
         out.error = "no licence";
         return out;
       },
       "no licence"},
      {"throws",
       [](cft::MipProblem const&, cft::MipHooks&) -> cft::MipOutcome {
         throw std::runtime_error("out of memory");
       },
       "out of memory"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t threads : {1U, 2U}) {
      cft::SolveOptions o = eager_mip(threads, c.solver);
      o.search = cft::SearchMode::local;  // a cover at once, and no bound to prove it
      o.clock.time_limit = 0.3;
      cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
      EXPECT_EQ(res.mip_error, c.error);
      // A failed run still counts as a run; mip_error is what tells it apart from a good one.
      EXPECT_TRUE(res.mip_ran);
      EXPECT_TRUE(covers_all_rows(inst, res.sol.idxs));
      // The search went on after the failure, to the time limit.
      EXPECT_EQ(res.status, SolveStatus::time_limit);
      EXPECT_GE(res.time, 0.3);
    }
  }
}

TEST(mip_worker, a_back_end_that_never_ends_by_itself_is_stopped_by_the_solve) {
  std::mt19937 rng(9);
  cft::Instance const inst = cft::test::random_instance(rng, 300, 1000, 0.02, 1);
  // Atomic because the back end may be called from another thread than the one reading the count.
  // The lambda holds it by reference, so it must outlive every solve below.
  std::atomic<int> calls{0};
  // Returns only after go_on() has answered false, so a solve that comes back at all shows that
  // the hook ended the loop.
  cft::MipSolver const endless = [&](cft::MipProblem const&, cft::MipHooks& hooks) {
    while (hooks.go_on()) calls.fetch_add(1);
    return cft::MipOutcome{};
  };
  for (std::size_t threads : {1U, 2U}) {
    SCOPED_TRACE(threads);
    calls = 0;
    cft::SolveOptions o = eager_mip(threads, endless);
    o.search = cft::SearchMode::local;
    o.clock.time_limit = 0.3;
    cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
    EXPECT_TRUE(res.mip_ran);
    // At least one go_on() answered true, so the back end really worked before it was stopped.
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(res.status, SolveStatus::time_limit);
  }
  // Without a time limit it ends once its bound has stood still.
  cft::SolveOptions o = eager_mip(1, endless);
  o.search = cft::SearchMode::local;
  // The endless back end never reports a bound, so the stall time alone ends the solve; a short
  // one keeps the test quick. The status is then `finished`, as nothing was proved and no time
  // limit was hit.
  o.proof.alone_stall_seconds = 0.05;
  cft::SolveResult const res = cft::solve(inst, cft::Solution{}, o);
  EXPECT_TRUE(res.mip_ran);
  EXPECT_EQ(res.status, SolveStatus::finished);
}

TEST(mip_worker, solves_at_once_keep_their_own_status) {
  std::vector<cft::Instance> insts;
  std::mt19937 rng(12);
  for (int k = 0; k < 4; ++k) insts.push_back(cft::test::random_instance(rng, 9, 14, 0.3, 9));
  // Sized before the threads start: each thread writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<cft::SolveResult> results(insts.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < insts.size(); ++k)
    threads.emplace_back([&, k] {
      // Even k runs HiGHS with one thread, odd k runs CBC with two, so both back ends are active
      // side by side. k is captured by value because the loop goes on changing it.
      cft::SolveOptions o =
          eager_mip(1 + k % 2, cft::mip_solver(k % 2 == 0 ? MipBackend::highs : MipBackend::cbc));
      results[k] = cft::solve(insts[k], cft::Solution{}, o);
    });
  // Joining first makes every result complete and visible to this thread before it is read.
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < insts.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(results[k].status, SolveStatus::optimal);
    EXPECT_NEAR(exact_cost(insts[k], results[k].sol.idxs), optimum(insts[k]), 1e-9);
  }
}

TEST(mip_worker, the_model_lists_each_row_of_a_column_once) {
  cft::Instance const inst = cft::test::make_instance({{0, 1, 0}, {1}}, {2.0F, 1.0F});
  cft::Solution start;
  // Unsorted and with column 1 repeated; the model's start is expected sorted and without
  // duplicates.
  start.idxs = {1, 0, 1};
  cft::MipProblem const p = cft::mip_problem(inst, start, true);
  EXPECT_EQ(p.nrows, 2);
  // The rows of column j lie in `rows` from begs[j] up to, not including, begs[j + 1]. Column 0
  // keeps rows 0 and 1 at positions 0 and 1, its second 0 dropped; column 1 has row 1 at position
  // 2.
  EXPECT_EQ(p.begs, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(p.rows, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(p.costs, (std::vector<double>{2.0, 1.0}));
  EXPECT_EQ(p.start, (std::vector<int>{0, 1}));
}

TEST(proof_policy, lends_only_where_a_proof_is_in_reach) {
  cft::ProofPolicy const p;
  // A state in which lending is right. Each case changes a fresh copy of it, so an expected move
  // follows from the few fields its lambda sets and no case affects the next.
  cft::ProofView base;
  base.now = 10.0;
  base.has_cover = true;
  base.cost = 100.0;
  base.bound = 97.2;
  base.integral = true;
  base.has_bound = true;
  base.passes = 1;
  base.best_time = 2.0;  // the search has stood still since
  base.time_limit = 20.0;
  base.nonzeros = 100'000;  // a first turn needs a second left
  struct Case {
    char const* name;
    void (*change)(cft::ProofView&);
    ProofMove move;
  };
  Case const cases[] = {
      {"narrow gap, search still", [](cft::ProofView&) {}, ProofMove::lend},
      {"wide gap", [](cft::ProofView& v) { v.bound = 60.0; }, ProofMove::none},
      {"wide gap of one unit",
       [](cft::ProofView& v) {
         // With whole costs the bound of 3.6 rounds up to 4, one unit below the cost of 5. That is
         // a gap of 20 percent, yet only a cover of cost 4 remains to be ruled out.
         v.cost = 5.0;
         v.bound = 3.6;
       },
       ProofMove::lend},
      {"wide gap of one unit, fractional costs",
       [](cft::ProofView& v) {
         v.cost = 5.0;
         v.bound = 3.6;
         v.integral = false;
       },
       ProofMove::none},
      {"search improving", [](cft::ProofView& v) { v.best_time = 9.95; }, ProofMove::none},
      {"search idle for turns gives way sooner",
       [](cft::ProofView& v) {
         // Idle for 0.2 seconds, against 0.05 in the case above; after three idle turns that is
         // long enough to lend.
         v.best_time = 9.8;
         v.idle_turns = 3;
       },
       ProofMove::lend},
      {"no first pass yet", [](cft::ProofView& v) { v.passes = 0; }, ProofMove::none},
      {"no cover", [](cft::ProofView& v) { v.has_cover = false; }, ProofMove::none},
      {"too little time left for a first turn", [](cft::ProofView& v) { v.time_limit = 10.5; },
       ProofMove::none},
      {"a later turn with little time left",
       [](cft::ProofView& v) {
         // Half a second is left, less than a first turn needs, but a worker that has already
         // started may still get the turn.
         v.time_limit = 10.5;
         v.mip_started = true;
       },
       ProofMove::lend},
      {"search ended, wide gap",
       [](cft::ProofView& v) {
         // The gap is 40 percent and no search remains to narrow it, so the worker is retired
         // instead of waiting.
         v.search_alive = false;
         v.bound = 60.0;
       },
       ProofMove::retire},
      {"local search alone, no bound",
       [](cft::ProofView& v) {
         // Without a bound there is no gap to judge by, so its width must not block the loan.
         v.bounded_search = false;
         v.has_bound = false;
         v.bound = 0.0;
       },
       ProofMove::lend},
      {"search ended, in reach", [](cft::ProofView& v) { v.search_alive = false; },
       ProofMove::lend},
      {"MIP bound moving",
       [](cft::ProofView& v) {
         v.mip_holds = true;
         v.turn_start = 8.0;
         v.mip_moved_at = 9.9;
       },
       ProofMove::none},
      {"MIP bound standing still",
       [](cft::ProofView& v) {
         // The turn is two seconds old and the bound last moved 1.5 seconds ago; in the case
         // before, it moved 0.1 seconds ago and the worker keeps the turn.
         v.mip_holds = true;
         v.turn_start = 8.0;
         v.mip_moved_at = 8.5;
       },
       ProofMove::reclaim},
      {"MIP turn too short to judge",
       [](cft::ProofView& v) {
         v.mip_holds = true;
         v.turn_start = 9.5;
       },
       ProofMove::none},
      {"MIP alone under a time limit",
       [](cft::ProofView& v) {
         // Ten seconds into the turn, but there is no search to hand it back to, and the time
         // limit will end the solve.
         v.mip_holds = true;
         v.search_alive = false;
         v.turn_start = 0.0;
       },
       ProofMove::none},
      {"MIP alone without a time limit, standing still",
       [](cft::ProofView& v) {
         // With neither a search nor a time limit to end the solve, a bound that has stood still
         // for four seconds has to.
         v.mip_holds = true;
         v.search_alive = false;
         v.timed = false;
         v.turn_start = 5.0;
         v.mip_moved_at = 6.0;
       },
       ProofMove::retire},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    cft::ProofView v = base;
    c.change(v);
    EXPECT_EQ(cft::next_move(p, v), c.move);
  }
  // Whole costs round the bound up to 98, giving (100 - 98) / 100; without rounding it is (100 -
  // 97.2) / 100. A cost of 0 must give 0, not the NaN of 0 / 0, which would fail the comparison.
  EXPECT_DOUBLE_EQ(cft::relative_gap(100.0, 97.2, true), 0.02);
  EXPECT_NEAR(cft::relative_gap(100.0, 97.2, false), 0.028, 1e-12);
  EXPECT_EQ(cft::relative_gap(0.0, 0.0, true), 0.0);
}

// The search and the MIP worker never run at once, however the turn is lent and taken.
TEST(processor_turn, the_search_and_the_mip_worker_take_turns) {
  cft::ProcessorTurn turn;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> mip_steps{0};
  std::atomic<bool> done{false};
  auto const work = [&] {
    // fetch_add returns the count before the increment, so anything but 0 means the other thread
    // is inside at this moment. The yield below widens the window in which an overlap would show.
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    std::this_thread::yield();
    inside.fetch_sub(1);
  };
  std::thread search([&] {
    for (int i = 0; i < 20000; ++i) {
      // The search gives way only between two steps, never within one, so work() is finished
      // before the turn passes on.
      if (turn.wanted()) turn.wait();
      work();
    }
    turn.search_ended();
    done = true;
  });
  std::thread mip([&] {
    while (turn.mip_turn()) {
      work();
      mip_steps.fetch_add(1);
    }
  });
  for (int k = 0; !done.load(); ++k) {
    // Lends and reclaims in quick alternation while the search runs, to hit the handover at many
    // different points.
    if (k % 2 == 0)
      turn.lend();
    else
      turn.reclaim();
    std::this_thread::yield();
  }
  search.join();
  // Alone, the MIP worker runs whenever the turn is lent.
  turn.lend();
  // Ten more steps prove that the worker still advances after the search has ended. The wait has
  // no timeout, so a turn that is never granted shows as a hang.
  int const before = mip_steps.load();
  while (mip_steps.load() < before + 10) std::this_thread::yield();
  // Must come before the join: mip_turn() has to return false for the worker's loop to end.
  turn.close();
  mip.join();
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
