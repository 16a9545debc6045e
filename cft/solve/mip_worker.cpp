/*
 * Runs a MIP solver on its own thread and ties it to the solve's shared state. The thread waits
 * for its turn, builds the model, starts from the newest best cover and calls the solver, which
 * calls back through the hooks on that same thread. Covers and bounds go to the shared incumbent,
 * and any stop reason it returns is passed to the stop signal. The mutex guards the bound, its
 * move record and the error, which other threads read; the model and the last handed cost stay on
 * the worker's thread.
 */
#include "cft/solve/mip_worker.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace cft {

template <RowIndex Row>
MipProblem mip_problem(BasicInstance<Row> const& inst, Solution const& start, bool integral) {
  MipProblem p;
  p.nrows = static_cast<int>(inst.rows.size());
  p.integral = integral;
  p.costs.assign(inst.costs.begin(), inst.costs.end());
  p.begs.reserve(inst.cols.size() + 1);
  p.rows.reserve(inst.cols.idxs.size());
  p.begs.push_back(0);
  // A column may list a row twice; the model lists it once.
  std::vector<std::size_t> last(inst.rows.size(), std::numeric_limits<std::size_t>::max());
  for (std::size_t j = 0; j < inst.cols.size(); ++j) {
    for (Row r : inst.cols[j]) {
      auto const i = static_cast<std::size_t>(r);
      // Holds the last column that listed row i, so duplicates are found without clearing the
      // array per column; the initial maximum matches no column.
      if (last[i] == j) continue;
      last[i] = j;
      p.rows.push_back(static_cast<int>(r));
    }
    p.begs.push_back(static_cast<int>(p.rows.size()));
  }
  p.start.assign(start.idxs.begin(), start.idxs.end());
  std::sort(p.start.begin(), p.start.end());
  p.start.erase(std::unique(p.start.begin(), p.start.end()), p.start.end());
  return p;
}

// Lowers 5000 by 5e-6; below magnitude 1 the slack stays at 1e-9.
double valid_mip_bound(double bound) { return bound - 1e-9 * std::max(1.0, std::fabs(bound)); }

MipWorker::MipWorker(MipSolver solver, ProcessorTurn& turn, SharedIncumbent& incumbent,
                     StopSignal& stop, SolveClock const& clock, std::size_t index)
    : solver_(std::move(solver)),
      turn_(turn),
      incumbent_(incumbent),
      stop_(stop),
      clock_(clock),
      index_(index),
      moved_at_(-std::numeric_limits<double>::infinity()) {}

// Only waits, so the solver must end by itself or be stopped for this to return.
MipWorker::~MipWorker() { join(); }

void MipWorker::start(std::function<MipProblem()> build, std::function<void()> on_end,
                      std::function<std::thread(std::function<void()>)> const& start_thread) {
  auto body = [this, build = std::move(build), on_end = std::move(on_end)] {
    try {
      this->body(build);
    } catch (std::exception const& e) {
      std::lock_guard const lock(mutex_);
      error_ = e.what();
    } catch (...) {
      std::lock_guard const lock(mutex_);
      error_ = "unknown error";
    }
    // Set before the turn is given up and on_end runs, so whoever these wake already sees the
    // worker as ended.
    ended_.store(true);
    turn_.mip_ended();
    if (on_end) on_end();
  };
  try {
    thread_ = start_thread ? start_thread(body) : std::thread(body);
  } catch (std::exception const& e) {
    std::lock_guard const lock(mutex_);
    error_ = std::string("cannot start its thread: ") + e.what();
    ended_.store(true);
    turn_.mip_ended();
    if (on_end) on_end();
  }
}

void MipWorker::body(std::function<MipProblem()> const& build) {
  // Blocks until the first turn, so a worker that never gets one builds no model.
  if (!go_on()) return;
  problem_ = build();
  // Replaces the start given by build, as the search may have found a better cover in the
  // meantime.
  if (std::optional<Solution> best = incumbent_.best())
    problem_.start.assign(best->idxs.begin(), best->idxs.end());
  if (std::isfinite(clock_.time_limit))
    problem_.seconds = std::max(0.0, clock_.time_limit - clock_.elapsed());
  if (!go_on()) return;
  MipOutcome const out = solver_(problem_, *this);
  if (!out.error.empty()) {
    std::lock_guard const lock(mutex_);
    error_ = out.error;
    return;
  }
  if (!out.cover.empty()) found(out.cover);
  // A stopped solver's last bound is as valid as the ones its callbacks gave.
  if (out.dual_bound > 0.0) dual_bound(out.dual_bound);
}

void MipWorker::retire() { retired_.store(true); }

void MipWorker::join() {
  if (thread_.joinable()) thread_.join();
}

double MipWorker::moved_at() const {
  std::lock_guard const lock(mutex_);
  return moved_at_;
}

void MipWorker::set_step(double step) {
  std::lock_guard const lock(mutex_);
  step_ = step;
  // Measures the next move from the present bound, so earlier rises don't count towards the new
  // step.
  moved_from_ = bound_;
}

std::string MipWorker::error() const {
  std::lock_guard const lock(mutex_);
  return error_;
}

double MipWorker::bound() const {
  std::lock_guard const lock(mutex_);
  return bound_;
}

bool MipWorker::stopping() const {
  return retired_.load() || stop_.requested() || clock_.expired();
}

bool MipWorker::go_on() {
  if (stopping()) return false;
  // Checked again because the wait for the turn may be long and a stop may arrive during it.
  return turn_.mip_turn() && !stopping();
}

void MipWorker::dual_bound(double bound) {
  double const valid = valid_mip_bound(bound);
  {
    std::lock_guard const lock(mutex_);
    // Written as a negation so that NaN is rejected too.
    if (!(valid > bound_)) return;
    bound_ = valid;
    // Small rises add up: with step 2 from 10, bounds 11 and 11.5 are no move, but 12 is.
    if (valid >= moved_from_ + step_) {
      moved_from_ = valid;
      moved_at_ = clock_.elapsed();
    }
  }
  if (auto const why = incumbent_.offer_plain_bound(valid, clock_.elapsed(), {Method::mip, index_}))
    stop_.request(*why);
}

void MipWorker::found(std::vector<int> const& columns) {
  // The solver's values are rounded: a row held by a value just below one half is checked.
  std::vector<char> covered(static_cast<std::size_t>(problem_.nrows), 0);
  std::size_t left = covered.size();
  for (int j : columns) {
    auto const col = static_cast<std::size_t>(j);
    for (int k = problem_.begs[col]; k < problem_.begs[col + 1]; ++k) {
      char& c = covered[static_cast<std::size_t>(problem_.rows[static_cast<std::size_t>(k)])];
      left -= c == 0 ? 1 : 0;
      c = 1;
    }
  }
  // A set of columns that leaves a row uncovered is dropped and never reaches the incumbent.
  if (left > 0) return;
  Solution sol;
  sol.idxs.assign(columns.begin(), columns.end());
  for (ColIdx j : sol.idxs)
    sol.cost += static_cast<float>(problem_.costs[static_cast<std::size_t>(j)]);
  if (auto const why = incumbent_.offer_cover(sol, clock_.elapsed(), {Method::mip, index_}))
    stop_.request(*why);
}

std::vector<int> MipWorker::better_cover(double than) {
  IncumbentView const v = incumbent_.view();
  // A cost already handed over is not offered again, which spares the back end the same cover at
  // every callback.
  if (!v.has_cover || !(v.cost < than) || v.cost == handed_) return {};
  std::optional<Solution> best = incumbent_.best();
  if (!best) return {};
  // The best cover may have improved since the view, so the cost kept is that of the cover
  // returned.
  handed_ = static_cast<double>(best->cost);
  return {best->idxs.begin(), best->idxs.end()};
}

#define CFT_INSTANTIATE(Row) \
  template MipProblem mip_problem(BasicInstance<Row> const&, Solution const&, bool);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
