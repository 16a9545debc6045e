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

// Refuses, before any worker starts, input that no worker can search and options out of
// range.
template <RowIndex Row>
void check_solve_input(BasicInstance<Row> const& inst, Solution const& initial,
                       SolveOptions const& o) {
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
}

// Runs per worker: the caller's, else one without a time limit and no cap with one.
std::uint64_t max_runs(SolveOptions const& o) {
  if (o.runs > 0) return o.runs;
  return std::isinf(o.clock.time_limit) ? 1 : std::numeric_limits<std::uint64_t>::max();
}

// One solve of an instance with rows, in four steps on the calling thread: start the
// workers, serve them until every one has ended (steering the MIP worker's turns,
// forwarding lines and reports), end (join them and pass on what is left), fill the result.
template <RowIndex Row>
class Portfolio {
 public:
  // `o` is the caller's options, `opts` those the search workers read (`o`, or `o` with one
  // worker pricing on every thread).
  Portfolio(BasicInstance<Row> const& inst, Solution const& initial, SolveOptions const& o,
            SolveOptions const& opts, std::size_t threads, StopSignal& stop)
      : inst_(inst),
        o_(o),
        stop_(stop),
        threads_(threads),
        integral_(integer_costs(inst)),
        incumbent_(initial, 0.0, integral_, &inst.costs, o.stop_rules, o.clock.elapsed()),
        shared_{inst, initial, opts, incumbent_, stop, lines_, max_runs(o), integral_},
        with_mip_(o.mip && inst.cols.idxs.size() <= o.proof.max_nonzeros),
        mip_(o.mip, turn_, incumbent_, stop, o.clock, o.first_worker + threads),
        errors_(threads),
        expected_(threads),
        mip_over_(!with_mip_) {
    if (o.on_cover) incumbent_.keep_found();
    // A starting cover may meet a stop rule already: the solve then ends with it at once.
    if (auto const why = incumbent_.verdict()) stop.request(*why);
    if (with_mip_) {
      shared_.turn = &turn_;
      shared_.turn_worker = threads - 1;
    }
  }

  // Starts the search workers; when one cannot start, those started end and the solve throws.
  void start_workers() {
    workers_.reserve(threads_);
    for (std::size_t w = 0; w < threads_; ++w) {
      auto body = [this, w] {
        try {
          run_worker(shared_, w);
        } catch (...) {
          errors_[w] = std::current_exception();
          stop_.request(SolveStatus::interrupted);
        }
        finish_.one_done();
      };
      try {
        workers_.push_back(o_.start_thread ? o_.start_thread(body) : std::thread(body));
      } catch (...) {
        // The workers started so far end at the stop request; a joinable thread must not
        // be destroyed.
        stop_.request(SolveStatus::interrupted);
        for (auto& t : workers_) t.join();
        throw std::runtime_error(fmt::format("Cannot start worker thread {} of {}: {}.", w + 1,
                                             threads_, current_message()));
      }
    }
  }

  // The calling thread forwards lines and reports until every worker has ended. A
  // throwing callback stops the workers; its exception goes back with the result.
  void serve() {
    // Ctrl-C is looked for more often than the tick, so that it stops the search within a
    // few hundredths of a second whatever the tick.
    using Steady = std::chrono::steady_clock;
    auto const tick = std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(o_.tick_seconds));
    double const slice = std::min(o_.tick_seconds, interrupt_poll_seconds);
    auto next_tick = Steady::now() + tick;
    // The search workers may all end while the MIP worker may still get its turn.
    for (;;) {
      bool const ended = finish_.wait_for(expected_, slice);
      if (ended && mip_over_) break;
      try {
        if (o_.interrupt && o_.interrupt()) stop_.request(SolveStatus::interrupted);
        if (!mip_over_) steer();
        if (Steady::now() < next_tick) continue;
        next_tick = Steady::now() + tick;
        forward_lines(lines_, buffer_, o_);
        IncumbentView const now = incumbent_.view();
        if (o_.on_tick) o_.on_tick(now);
        pass_on_found();
      } catch (...) {
        if (!callback_error_) callback_error_ = std::current_exception();
        stop_.request(SolveStatus::interrupted);
      }
    }
  }

  // Joins every worker, passes on the lines and covers left (unless a callback has thrown)
  // and rethrows the first worker's error.
  void end() {
    turn_.close();
    for (auto& t : workers_) t.join();
    mip_.join();
    if (!callback_error_) {
      try {
        forward_lines(lines_, buffer_, o_);
        pass_on_found();
      } catch (...) {
        callback_error_ = std::current_exception();
      }
    }
    for (auto const& e : errors_)
      if (e) std::rethrow_exception(e);
  }

  // Everything but the worker count, which `result` holds already.
  void fill(SolveResult& result) const {
    IncumbentView const v = incumbent_.view();
    result.sol = incumbent_.best().value_or(Solution{});
#ifndef NDEBUG
    if (!result.sol.idxs.empty() && result.sol.idxs != shared_.initial.idxs)
      check_result(inst_, result.sol);
#endif
    result.bound = v.bound;
    result.dual = incumbent_.best_dual();
    result.runs = v.runs;
    result.best_time = v.best_time;
    result.time = o_.clock.elapsed();
    result.mip_ran = mip_.started();
    result.mip_error = mip_.error();
    result.trace = incumbent_.trace();
    result.callback_error = callback_error_;
    if (v.has_cover && v.proven) {
      result.status = SolveStatus::optimal;
      result.proved_by_mip = v.bound_from_mip;
    } else if (stop_.requested())
      result.status = stop_.reason();
    else if (o_.clock.expired())
      result.status = SolveStatus::time_limit;
    else
      result.status = SolveStatus::finished;
  }

 private:
  void pass_on_found() {
    if (o_.on_cover)
      for (FoundCover const& found : incumbent_.take_found()) o_.on_cover(found);
  }

  // Lends the processor to the MIP worker or takes it back, by the policy.
  void steer() {
    if (mip_.ended()) {
      mip_over_ = true;
      return;
    }
    if (stop_.requested() || o_.clock.expired()) {
      turn_.close();
      mip_over_ = true;
      return;
    }
    IncumbentView const now = incumbent_.view();
    ProofView const v = proof_view(now);
    switch (next_move(o_.proof, v)) {
      case ProofMove::none:
        break;
      case ProofMove::lend:
        lend(now, v.now);
        break;
      case ProofMove::reclaim:
        turn_.reclaim();
        turn_start_ = v.now;
        break;
      case ProofMove::retire:
        mip_.retire();
        turn_.close();
        mip_over_ = true;
        break;
    }
  }

  // What the policy looks at.
  ProofView proof_view(IncumbentView const& now) const {
    ProofView v;
    v.now = o_.clock.elapsed();
    v.timed = std::isfinite(o_.clock.time_limit);
    v.has_cover = now.has_cover;
    v.cost = now.cost;
    v.bound = now.bound;
    v.integral = integral_;
    v.has_bound = now.bound > 0.0;
    v.bounded_search = o_.search != SearchMode::local;
    v.passes = now.passes;
    v.best_time = now.best_time;
    v.search_alive = turn_.search_alive();
    v.mip_holds = turn_.lent();
    v.turn_start = turn_start_;
    v.mip_moved_at = mip_.moved_at();
    v.idle_turns = idle_turns_;
    v.time_limit = o_.clock.time_limit;
    v.nonzeros = inst_.cols.idxs.size();
    v.mip_started = mip_.started();
    return v;
  }

  // Gives the MIP worker the processor at `at`, starting it on its first turn.
  void lend(IncumbentView const& now, double at) {
    idle_turns_ = mip_.started() && now.best_time == best_at_lend_ ? idle_turns_ + 1 : 0;
    best_at_lend_ = now.best_time;
    if (!mip_.started()) {
      mip_.start([this] { return mip_problem(inst_, Solution{}, integral_); },
                 [this] { finish_.one_done(); }, o_.start_thread);
      ++expected_;
    }
    mip_.set_step(o_.proof.bound_step_share * std::max(1e-9, now.cost - now.bound));
    turn_.lend();
    turn_start_ = at;
  }

  BasicInstance<Row> const& inst_;
  SolveOptions const& o_;
  StopSignal& stop_;
  std::size_t threads_;
  bool integral_;
  SharedIncumbent incumbent_;
  LineQueue lines_;
  WorkerShared<Row> shared_;
  ProcessorTurn turn_;
  bool with_mip_;
  MipWorker mip_;
  Finish finish_;
  std::vector<std::exception_ptr> errors_;
  std::vector<std::thread> workers_;
  // The calling thread's.
  std::vector<std::string> buffer_;
  std::exception_ptr callback_error_;
  std::size_t expected_;  // workers to end: one more once the MIP worker has started
  bool mip_over_;         // the MIP worker will get no more turns
  double turn_start_ = 0.0;
  int idle_turns_ = 0;          // of the search, in a row, once the MIP worker has had one
  double best_at_lend_ = -1.0;  // the best cover's time at the last lend
};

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

template <RowIndex Row>
SolveResult solve(BasicInstance<Row> const& inst, Solution const& initial, SolveOptions const& o) {
  check_solve_input(inst, initial, o);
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
  Portfolio<Row> portfolio(inst, initial, o, opts, result.threads, stop);
  portfolio.start_workers();
  portfolio.serve();
  portfolio.end();
  portfolio.fill(result);
  return result;
}

#define CFT_INSTANTIATE(Row) \
  template SolveResult solve(BasicInstance<Row> const&, Solution const&, SolveOptions const&);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
