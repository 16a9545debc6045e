#include "cft/solve/portfolio.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cft/algorithms/validate.hpp"
#include "cft/solve/lagrangian_bound.hpp"
#include "cft/solve/line_queue.hpp"
#include "cft/solve/mip_worker.hpp"
#include "cft/solve/stop_signal.hpp"
#include "cft/solve/worker.hpp"

namespace cft {

namespace {

/// Seconds between two looks at the interrupt input while the workers run.
constexpr double interrupt_poll_seconds = 0.02;

// Counts the workers that have ended, so the calling thread can wait for all of them
// while it wakes at every tick.
class Finish {
 public:
  void one_done() {
    std::lock_guard const lock(mutex_);
    ++done_;
    cv_.notify_all();
  }

  /// Waits up to `seconds`; returns true once `n` workers have ended (the MIP worker
  /// counts as one once it has started).
  bool wait_for(std::size_t n, double seconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done_ == n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t done_ = 0;
};

void forward_lines(LineQueue& queue, std::vector<std::string>& buffer, SolveOptions const& o) {
  if (!o.on_line) return;
  queue.drain(buffer);
  for (auto const& line : buffer) o.on_line(line);
}

// The message of the exception being handled.
std::string current_message() {
  try {
    throw;
  } catch (std::exception const& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

#ifndef NDEBUG
// Debug builds check every cover a solve returns that the search found: distinct columns
// that cover every row, with a cost equal to their sum (three-phase runs add in their own
// order, so within float rounding).
template <RowIndex Row>
void check_result(BasicInstance<Row> const& inst, Solution const& sol) {
  Solution sorted = sol;
  std::sort(sorted.idxs.begin(), sorted.idxs.end());
  double sum = 0.0;
  for (ColIdx j : sorted.idxs) sum += static_cast<double>(inst.costs[static_cast<std::size_t>(j)]);
  sorted.cost = 0.0F;
  for (ColIdx j : sorted.idxs) sorted.cost += inst.costs[static_cast<std::size_t>(j)];
  check_cover(inst, sorted);  // rows, range and distinct columns
  double const tol = 1e-5 * std::max(1.0, sum);
  if (std::fabs(static_cast<double>(sol.cost) - sum) > tol)
    throw std::logic_error("solve returned cost " + std::to_string(sol.cost) +
                           " but its columns sum to " + std::to_string(sum));
}
#endif

}  // namespace

// Chosen on the shared instances by the gap between the first-pass bound and the LP
// bound (benchmarks/first_bound.py): the published rules halve the step while the bound
// still climbs and end the first phase 2-35% below the LP bound on the larger random
// classes; these end it within 0.8% there and within 0.5% on the classic sets. Later
// phases keep the published rules: runs then take about half as long, and at 10 s the
// covers were as good or better on the instances tried (benchmarks/portfolio.py). On
// instances of thousands of rows and a million columns the first phase's 100 iterations
// per row take minutes; under a time limit it ends after a fifth of the time left or five
// seconds without a gain of its bound, so that the search reaches its greedy and fixing
// phases early (benchmarks/scale.py).
SearchParams tuned_search_params() {
  SearchParams p;
  p.published_later_phases = true;
  p.halve_only_when_stalled = true;
  p.step_check_period = 160;
  p.first_iters_per_row = 100;
  p.exit_check_period = 1200;
  p.check_stop_often = true;
  p.first_phase_time_share = 0.2;
  p.first_phase_stall_seconds = 5.0;
  return p;
}

// The local search's own defaults: at 10 s they reach the best known values on the
// unit-cost, nre/nrf/nrg and classic instances tried; a tenth of the stale-move limit
// (200,000) gave 176 on rail507 where 2,000,000 gave 175 with one worker.
LocalSearchParams tuned_local_params() {
  LocalSearchParams p;
  return p;
}

template <RowIndex Row>
SolveResult solve(BasicInstance<Row> const& inst, Solution const& initial, SolveOptions const& o) {
  check_settings(o.env);
  check_instance(inst);
  check_initial_solution(inst, initial);
  if (o.threads > max_threads)
    throw std::invalid_argument(
        fmt::format("threads must be at most {}, got {}.", max_threads, o.threads));
  if (o.pricing_threads > max_threads)
    throw std::invalid_argument(
        fmt::format("pricing_threads must be at most {}, got {}.", max_threads, o.pricing_threads));
  if (std::isnan(o.stop_rules.gap) || std::isinf(o.stop_rules.gap))
    throw std::invalid_argument(
        fmt::format("gap must be a finite number, got {}.", o.stop_rules.gap));
  if (std::isnan(o.stop_rules.target) ||
      o.stop_rules.target == std::numeric_limits<double>::infinity())
    throw std::invalid_argument(
        fmt::format("target must be a number below infinity, got {}.", o.stop_rules.target));

  SolveResult result;
  result.threads = std::max<std::size_t>(1, o.threads);
  // One worker pricing on every thread in place of a worker per thread: its options
  // then say so, for its plans and its lines.
  SolveOptions pooled;
  bool const pool = result.threads > 1 && inst.cols.idxs.size() >= o.pooled_pricing_min_nonzeros;
  if (pool) {
    pooled = o;
    pooled.pricing_threads = result.threads;
    pooled.threads = 1;
    result.threads = 1;
  }
  SolveOptions const& opts = pool ? pooled : o;
  StopSignal stop;
  ControlLink const link(o.control, stop);
  if (inst.rows.empty()) {  // nothing to cover: no columns, cost 0, proven
    result.status = SolveStatus::optimal;
    result.time = o.clock.elapsed();
    return result;
  }

  bool const integral = integer_costs(inst);
  SharedIncumbent incumbent(initial, 0.0, integral, &inst.costs, o.stop_rules, o.clock.elapsed());
  if (o.on_cover) incumbent.keep_found();
  // A starting cover may meet a stop rule already: the solve then ends with it at once.
  if (auto const why = incumbent.verdict()) stop.request(*why);
  LineQueue lines;
  std::uint64_t const max_runs =
      o.runs > 0 ? o.runs
                 : (std::isinf(o.clock.time_limit) ? 1 : std::numeric_limits<std::uint64_t>::max());
  WorkerShared<Row> shared{inst, initial, opts, incumbent, stop, lines, max_runs, integral};
  ProcessorTurn turn;
  bool const with_mip = o.mip && inst.cols.idxs.size() <= o.proof.max_nonzeros;
  MipWorker mip(o.mip, turn, incumbent, stop, o.clock, o.first_worker + result.threads);
  if (with_mip) {
    shared.turn = &turn;
    shared.turn_worker = result.threads - 1;
  }

  Finish finish;
  std::vector<std::exception_ptr> errors(result.threads);
  std::vector<std::thread> workers;
  workers.reserve(result.threads);
  for (std::size_t w = 0; w < result.threads; ++w) {
    auto body = [&, w] {
      try {
        run_worker(shared, w);
      } catch (...) {
        errors[w] = std::current_exception();
        stop.request(SolveStatus::interrupted);
      }
      finish.one_done();
    };
    try {
      workers.push_back(o.start_thread ? o.start_thread(body) : std::thread(body));
    } catch (...) {
      // The workers started so far end at the stop request; a joinable thread must not
      // be destroyed.
      stop.request(SolveStatus::interrupted);
      for (auto& t : workers) t.join();
      throw std::runtime_error(fmt::format("Cannot start worker thread {} of {}: {}.", w + 1,
                                           result.threads, current_message()));
    }
  }

  // The calling thread forwards lines and reports until every worker has ended. A
  // throwing callback stops the workers; its exception goes back with the result.
  std::vector<std::string> buffer;
  std::exception_ptr callback_error;
  std::size_t expected = result.threads;  // one more once the MIP worker has started
  double turn_start = 0.0;
  bool mip_over = !with_mip;
  int idle_turns = 0;          // of the search, in a row, once the MIP worker has had one
  double best_at_lend = -1.0;  // the best cover's time at the last lend
  // Lends the processor to the MIP worker or takes it back, by the policy.
  auto const steer = [&] {
    if (mip.ended()) {
      mip_over = true;
      return;
    }
    if (stop.requested() || o.clock.expired()) {
      turn.close();
      mip_over = true;
      return;
    }
    IncumbentView const now = incumbent.view();
    ProofView v;
    v.now = o.clock.elapsed();
    v.timed = std::isfinite(o.clock.time_limit);
    v.has_cover = now.has_cover;
    v.cost = now.cost;
    v.bound = now.bound;
    v.integral = integral;
    v.has_bound = now.bound > 0.0;
    v.bounded_search = o.search != SearchMode::local;
    v.passes = now.passes;
    v.best_time = now.best_time;
    v.search_alive = turn.search_alive();
    v.mip_holds = turn.lent();
    v.turn_start = turn_start;
    v.mip_moved_at = mip.moved_at();
    v.idle_turns = idle_turns;
    v.time_limit = o.clock.time_limit;
    v.nonzeros = inst.cols.idxs.size();
    v.mip_started = mip.started();
    switch (next_move(o.proof, v)) {
      case ProofMove::none:
        break;
      case ProofMove::lend:
        idle_turns = mip.started() && now.best_time == best_at_lend ? idle_turns + 1 : 0;
        best_at_lend = now.best_time;
        if (!mip.started()) {
          mip.start([&] { return mip_problem(inst, Solution{}, integral); },
                    [&] { finish.one_done(); }, o.start_thread);
          ++expected;
        }
        mip.set_step(o.proof.bound_step_share * std::max(1e-9, now.cost - now.bound));
        turn.lend();
        turn_start = v.now;
        break;
      case ProofMove::reclaim:
        turn.reclaim();
        turn_start = v.now;
        break;
      case ProofMove::retire:
        mip.retire();
        turn.close();
        mip_over = true;
        break;
    }
  };
  // Ctrl-C is looked for more often than the tick, so that it stops the search within a
  // few hundredths of a second whatever the tick.
  using Steady = std::chrono::steady_clock;
  auto const tick =
      std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(o.tick_seconds));
  double const slice = std::min(o.tick_seconds, interrupt_poll_seconds);
  auto next_tick = Steady::now() + tick;
  // The search workers may all end while the MIP worker may still get its turn.
  for (;;) {
    bool const ended = finish.wait_for(expected, slice);
    if (ended && mip_over) break;
    try {
      if (o.interrupt && o.interrupt()) stop.request(SolveStatus::interrupted);
      if (!mip_over) steer();
      if (Steady::now() < next_tick) continue;
      next_tick = Steady::now() + tick;
      forward_lines(lines, buffer, o);
      IncumbentView const now = incumbent.view();
      if (o.on_tick) o.on_tick(now);
      if (o.on_cover)
        for (FoundCover const& found : incumbent.take_found()) o.on_cover(found);
    } catch (...) {
      if (!callback_error) callback_error = std::current_exception();
      stop.request(SolveStatus::interrupted);
    }
  }
  turn.close();
  for (auto& t : workers) t.join();
  mip.join();
  if (!callback_error) {
    try {
      forward_lines(lines, buffer, o);
      if (o.on_cover)
        for (FoundCover const& found : incumbent.take_found()) o.on_cover(found);
    } catch (...) {
      callback_error = std::current_exception();
    }
  }
  for (auto const& e : errors)
    if (e) std::rethrow_exception(e);

  IncumbentView const v = incumbent.view();
  result.sol = incumbent.best().value_or(Solution{});
#ifndef NDEBUG
  if (!result.sol.idxs.empty() && result.sol.idxs != initial.idxs) check_result(inst, result.sol);
#endif
  result.bound = v.bound;
  result.dual = incumbent.best_dual();
  result.runs = v.runs;
  result.best_time = v.best_time;
  result.time = o.clock.elapsed();
  result.mip_ran = mip.started();
  result.mip_error = mip.error();
  result.trace = incumbent.trace();
  result.callback_error = callback_error;
  if (v.has_cover && v.proven) {
    result.status = SolveStatus::optimal;
    result.proved_by_mip = v.bound_from_mip;
  } else if (stop.requested())
    result.status = stop.reason();
  else if (o.clock.expired())
    result.status = SolveStatus::time_limit;
  else
    result.status = SolveStatus::finished;
  return result;
}

#define CFT_INSTANTIATE(Row) \
  template SolveResult solve(BasicInstance<Row> const&, Solution const&, SolveOptions const&);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
