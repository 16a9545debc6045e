#pragma once
// One worker of the portfolio: repeats runs, each with the random stream of its
// (seed, worker, restart) and a kind chosen by the search mode and the restart policy (a
// three-phase run from scratch or from the incumbent, or a local search from the
// incumbent), and publishes every better cover and bound at once. A worker whose local
// searches leave the best cover unchanged starts the next one from a cover of the
// rare-rows greedy the first time, then from the best cover perturbed, each time more;
// under a time limit a local search also ends once the best cover has not changed for a
// while. A new kind of run is one more RestartKind and one more case in run_worker.

#include <array>
#include <cstddef>
#include <cstdint>

#include "cft/algorithms/search_params.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/solve/incumbent.hpp"
#include "cft/solve/line_queue.hpp"
#include "cft/solve/portfolio.hpp"
#include "cft/solve/proof_policy.hpp"
#include "cft/solve/stop_signal.hpp"

namespace cft {

/// What every worker reads and writes.
template <RowIndex Row>
struct WorkerShared {
  BasicInstance<Row> const& inst;
  Solution const& initial;
  SolveOptions const& options;
  SharedIncumbent& incumbent;
  StopSignal& stop;
  LineQueue& lines;
  std::uint64_t max_runs;
  bool integral;
  /// The processor that worker `turn_worker` shares with the MIP worker; null: none.
  ProcessorTurn* turn = nullptr;
  std::size_t turn_worker = 0;
};

/// How one run is made.
struct RunPlan {
  RestartKind kind = RestartKind::scratch;
  /// A local search from the best cover follows the three-phase run (one worker, both searches).
  bool then_local = false;
  /// A short local search precedes the three-phase run (one worker, both, first run).
  bool local_first = false;
  /// Share of the time left that the three-phase run may take (1: all of it).
  double time_share = 1.0;
  SearchParams params;
  std::array<std::uint32_t, 4> rnd{};
  /// The worker's index in the whole portfolio, for the origin of what the run finds.
  std::size_t worker = 0;
};

/// Columns a local search drops at random from its start of `cover_size` columns after
/// `stalls` local searches of its worker in a row that left the best cover as it was:
/// `step` of the cover per stall up to `max_share` (none after none or with a share of 0),
/// at least one column and at most all but one.
std::uint32_t perturbation(std::size_t cover_size, std::uint32_t stalls, double step,
                           double max_share);

/// Whether a search that has seen no better cover since `since` has stalled at `now`
/// (seconds on the solve's clock): for more than `min_seconds` and more than `share` of the
/// time so far. A local search counts from its own start or the best cover's time,
/// whichever is later.
bool stalled(double now, double since, double min_seconds, double share);

/// Returns the plan of run `restart` of `worker`, its index in the whole portfolio.
RunPlan plan_run(SolveOptions const& options, std::size_t worker, std::uint64_t restart);

/// Runs worker `worker` until its runs are done, time is up or a stop is requested.
template <RowIndex Row>
void run_worker(WorkerShared<Row>& shared, std::size_t worker);

}  // namespace cft
