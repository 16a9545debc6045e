#pragma once
// The MIP worker of one solve: a MIP solver (mip_backend.hpp) on the whole covering model,
// in its own thread beside the search, sharing the best cover and bound with it. It
// builds its model from the instance's arrays when it first gets the processor, starts
// from the best cover, takes each better one while it runs (where its back end allows),
// gives its covers and its dual bound to the shared incumbent and stops at the solve's
// stop state. It runs only while it holds the turn of ProcessorTurn; the solve's policy
// (proof_policy.hpp) lends it. Checked by solve_test.cpp.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/solve/incumbent.hpp"
#include "cft/solve/mip_backend.hpp"
#include "cft/solve/proof_policy.hpp"
#include "cft/solve/solve_clock.hpp"
#include "cft/solve/stop_signal.hpp"

namespace cft {

/// Returns the covering model of `inst` (each column's rows once) with `start` (may be
/// empty) as its start.
template <RowIndex Row>
MipProblem mip_problem(BasicInstance<Row> const& inst, Solution const& start, bool integral);

/// Returns `bound` lowered by the slack of a MIP solver's tolerances: a dual bound at zero
/// gap is the value of LP relaxations solved to a relative tolerance of about 1e-9.
double valid_mip_bound(double bound);

class MipWorker final : private MipHooks {
 public:
  /// `index` names the worker in its covers' and bounds' origin.
  MipWorker(MipSolver solver, ProcessorTurn& turn, SharedIncumbent& incumbent, StopSignal& stop,
            SolveClock const& clock, std::size_t index);
  ~MipWorker();
  MipWorker(MipWorker const&) = delete;
  MipWorker& operator=(MipWorker const&) = delete;

  /// Starts the worker's thread (by `start_thread`, or a std::thread when empty), which
  /// builds its model by `build` once it holds the turn; `on_end` runs last on it. Once.
  void start(std::function<MipProblem()> build, std::function<void()> on_end,
             std::function<std::thread(std::function<void()>)> const& start_thread);
  /// Ends it at its next callback for good.
  void retire();
  /// Waits for its thread, if started.
  void join();

  [[nodiscard]] bool started() const { return thread_.joinable() || ended_.load(); }
  [[nodiscard]] bool ended() const { return ended_.load(); }
  /// When its bound last rose by at least `step` (set by `set_step`); -inf before.
  [[nodiscard]] double moved_at() const;
  /// The bound rise that counts as a move of its bound.
  void set_step(double step);
  /// Why it failed; empty while it has not.
  [[nodiscard]] std::string error() const;
  /// Its best valid dual bound so far (0 before one).
  [[nodiscard]] double bound() const;

 private:
  void body(std::function<MipProblem()> const& build);
  bool go_on() override;
  void dual_bound(double bound) override;
  void found(std::vector<int> const& columns) override;
  std::vector<int> better_cover(double than) override;
  bool stopping() const;

  MipSolver solver_;
  ProcessorTurn& turn_;
  SharedIncumbent& incumbent_;
  StopSignal& stop_;
  SolveClock const& clock_;
  std::size_t index_;
  MipProblem problem_;  // the model, for the cost and the check of a cover
  std::thread thread_;
  std::atomic<bool> retired_{false};
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  double bound_ = 0.0;
  double moved_from_ = 0.0;  // the bound at the last move
  double moved_at_;
  double step_ = 0.0;
  double handed_ = 0.0;  // the cost of the last cover handed to the back end
  std::string error_;
};

}  // namespace cft
