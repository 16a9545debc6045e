#pragma once
// The solve path: a portfolio of worker threads, each repeating `run` with its own
// random stream until the time limit, a stop request or a proof of optimality, sharing
// the best cover and bound. The calling thread waits, forwards the workers' progress
// lines and reports progress at a fixed tick. Every solve has its own stop state: what
// ends one solve ends no other. Checked by solve_test.cpp.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cft/algorithms/search_params.hpp"
#include "cft/core/environment.hpp"
#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/local_search/local_search.hpp"
#include "cft/solve/incumbent.hpp"
#include "cft/solve/mip_backend.hpp"
#include "cft/solve/proof_policy.hpp"
#include "cft/solve/solve_clock.hpp"
#include "cft/solve/solve_control.hpp"
#include "cft/solve/status.hpp"

namespace cft {

/// The most workers a solve starts; more are refused before any starts.
inline constexpr std::size_t max_threads = 1024;

/// Where a run starts.
enum class RestartKind {
  scratch,         ///< from the caller's initial solution, if any
  from_incumbent,  ///< from the best cover the workers have found so far
  local_search,    ///< a local search from that cover (from a greedy cover without one)
};

/// Which searches the workers make.
enum class SearchMode {
  lagrangian,  ///< three-phase runs only
  local,       ///< local search only, without multipliers, from a greedy cover at first
  /// Both. One worker starts with a short local search from a greedy cover, then
  /// alternates: a three-phase run, then a local search from the best cover with the
  /// multipliers of the best bound. With several, odd workers make local searches and
  /// even workers three-phase runs (by the restart policy).
  both,
};

/// How runs after a worker's first one start: all from scratch, all from the incumbent,
/// alternating between the two, or alternating between scratch and local search.
enum class RestartPolicy { scratch, from_incumbent, alternate, local };

/// The search parameters the solve path uses by default.
SearchParams tuned_search_params();

struct SolveOptions {
  std::size_t threads = 1;
  /// Threads each worker's pricing of the whole instance uses, its own included (0 or 1:
  /// its own alone); kept by the worker across its runs. Covers and bounds are the same
  /// for any number, only their times change. One by default: on the rail-like instance of
  /// benchmarks/scale.py pricing takes about a fifth of a three-phase run (the greedy over
  /// half), and a second pricing thread on two shared cores changed no cover at 10 or 60 s.
  std::size_t pricing_threads = 1;
  /// Instances with fewer nonzeros are priced on the worker's own thread alone, whatever
  /// `pricing_threads` says.
  std::size_t pricing_min_nonzeros = pricer_pool_min_nonzeros;
  /// On an instance of at least this many nonzeros, a solve of several threads makes one
  /// worker whose pricing uses them all (instead of `pricing_threads`) in place of a worker
  /// per thread. Never by default: on the rail-like instance of benchmarks/scale.py (8.5M
  /// nonzeros, two threads) one worker pricing on both gave the same covers at 10 and 60 s
  /// as two workers, and its first bound a second later.
  std::size_t pooled_pricing_min_nonzeros = std::numeric_limits<std::size_t>::max();
  /// The portfolio index of this call's first worker: a solve spread over several calls
  /// (machines) gives each its own range, so that every worker's seeds and restarts follow
  /// from its index as they would in one call. Worker 0 of each call still makes its first
  /// run under a spent time limit, so that every call returns a cover.
  std::size_t first_worker = 0;
  std::uint64_t seed = 0;
  /// Runs per worker; 0 means one without a time limit and no cap with one.
  std::uint64_t runs = 0;
  /// Start and time limit; the start may lie before the call (reading counts).
  SolveClock clock;
  /// The settings of every run (its clock and rnd are set per run).
  Environment env;
  /// The parameters of every run except the first run of worker 0 when `exact_first_run`.
  SearchParams params = tuned_search_params();
  /// Worker 0's first run is `run` with the published parameters (seed 0: exactly `run`).
  bool exact_first_run = true;
  /// Chosen by measurement (benchmarks/portfolio.py): at 10 s on two workers, scratch,
  /// incumbent and alternating restarts gave the same covers on the instances tried;
  /// alternating scratch with local search gave as good or better ones. Applies to the
  /// three-phase runs of the lagrangian and both modes; in the lagrangian mode the local
  /// policy's local searches are runs from the best cover instead, and a worker that
  /// makes both searches on its own alternates them already.
  RestartPolicy restarts = RestartPolicy::local;
  SearchMode search = SearchMode::both;
  /// The parameters of every local search (its seed is set per call): the local search's
  /// own defaults. Without a time limit a local search ends by its move limits alone, so
  /// one worker's result depends on the seed only.
  LocalSearchParams local = LocalSearchParams{};
  /// A local search that would use multipliers but has none yet (one worker's first in
  /// the both mode, say) ends after this many moves without a better cover.
  std::uint64_t first_local_stale_moves = 100'000;
  /// Under a time limit, that first local search also ends after this share of the time
  /// left: on a million columns its moves would take most of a minute, and the three-phase
  /// run after it gives the first bound.
  double first_local_share = 0.1;
  /// A worker's local search after `n` of its local searches in a row that left the best
  /// cover unchanged drops min(n * perturb_step, perturb_max) of its start's columns at
  /// random before its first move (one at least), so that restarts do not return to the
  /// same cover; the first such search of a worker starts instead from the cover of
  /// rare_rows_cover (cover_builders.hpp), unless the worker's first search started from it.
  double perturb_step = 0.02;
  double perturb_max = 0.2;
  /// Under a time limit a local search ends once the best cover has not changed since the
  /// later of its start and the best cover's time for more than `stall_seconds` and more
  /// than `stall_share` of the time so far; the worker then starts its next run.
  double stall_seconds = 2.0;
  double stall_share = 0.5;
  /// One worker making both searches under a time limit: a three-phase run stops after
  /// this share of the time left, so that the local search gets its turn.
  double lagrangian_share = 0.5;
  /// The MIP worker's back end (mip_solver() gives the built-in ones); empty: no MIP
  /// worker. With one, the last search worker shares its processor with it in turns.
  MipSolver mip;
  /// When the MIP worker gets the processor.
  ProofPolicy proof;
  /// Seconds between two calls of `on_tick`.
  double tick_seconds = 0.1;
  /// Receives every progress line on the calling thread; empty: standard output.
  std::function<void(std::string_view)> on_line;
  /// Called on the calling thread at every tick with the shared state.
  std::function<void(IncumbentView const&)> on_tick;
  /// Called on the calling thread at every tick with each better cover found since the
  /// last tick, oldest first, and once more after the workers end with those found since;
  /// the starting cover is not one. At most `found_capacity` wait for a tick (the oldest
  /// are dropped beyond), so a slow callback holds back no worker.
  std::function<void(FoundCover const&)> on_cover;
  /// Ends the solve before a proof: at a target cost or a relative gap (status
  /// target_reached or gap_reached), checked whenever the best cover or the bound improves.
  StopRules stop_rules;
  /// Lets code beside the solve stop it; may be null. A control serves one solve at a time.
  SolveControl* control = nullptr;
  /// Polled on the calling thread every 20 ms; true stops the search with status
  /// interrupted (Ctrl-C reaches a solve this way). May be empty.
  std::function<bool()> interrupt;
  /// Starts one worker thread; empty: a std::thread. Tests make it fail.
  std::function<std::thread(std::function<void()>)> start_thread;
};

struct SolveResult {
  Solution sol;        ///< the best cover (no columns and cost 0 without rows)
  double bound = 0.0;  ///< the best bound of all runs, at least 0
  DualState dual;  ///< the dual state of a first pass (or its first phase) that gave the best bound
  SolveStatus status = SolveStatus::finished;
  std::uint64_t runs = 0;   ///< runs done by all workers
  std::size_t threads = 1;  ///< workers used
  double best_time = 0.0;   ///< seconds from the clock's start to the best cover
  double time = 0.0;        ///< seconds from the clock's start to the end
  /// The bound that proves the cover optimal (status optimal) is the MIP worker's.
  bool proved_by_mip = false;
  /// The MIP worker ran (it had the processor at least once).
  bool mip_ran = false;
  /// Why the MIP worker could not run or failed; empty when it did not fail.
  std::string mip_error;
  /// A point at every better cover and bound, oldest first (the starting cover's first),
  /// at most `trace_capacity` of them (see incumbent.hpp).
  std::vector<TracePoint> trace;
  /// The exception of a callback (on_line, on_tick, on_cover) that threw: it stopped the
  /// solve (status interrupted) and the caller decides what to do with it and the result.
  std::exception_ptr callback_error;
};

/// Solves `inst` (prepared, costs not negative) starting from `initial` (may be empty).
/// Throws as `run` does for input it cannot search, and std::invalid_argument for more
/// than `max_threads` workers or pricing threads, a control in use or a stop rule that is
/// not a number (a negative gap, a NaN target), before any worker starts; a throwing
/// callback is no throw of solve's (see SolveResult::callback_error); a worker's error is
/// rethrown once every worker has ended;
/// throws std::runtime_error when a worker thread cannot be started, once those started have ended.
template <RowIndex Row>
SolveResult solve(BasicInstance<Row> const& inst, Solution const& initial,
                  SolveOptions const& options);

}  // namespace cft
