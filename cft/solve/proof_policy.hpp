#pragma once
// When the MIP worker gets the processor. A search worker and the MIP worker share one
// processor in turns (ProcessorTurn); the solve's calling thread asks `next_move` every
// few hundredths of a second and lends the turn to the MIP worker or takes it back.
//
// The MIP worker gets a turn only where a proof is in reach: the instance is small
// enough for the MIP solver's model, and the gap between the best cover and the best
// bound is narrow (the Lagrangian bound is about the LP bound, so a wide gap is one that
// branch and bound does not close in any time a heuristic run is given: 41% on the
// cycle instances, 27% on the random classes E-G). Then it waits for the search to stand
// still, and keeps the turn while its own bound moves; the search comes back when the
// MIP's bound stands still, and the MIP gets the next turn when the search stands still
// again, each turn at least a tenth of the time so far (the search's halved for each of its
// turns in a row that found nothing: a search stuck at its cover gives way to the MIP
// solver, on the classic instances nearly all the time). Once every search worker has
// ended (a solve without a time limit) the MIP worker runs alone while its bound moves,
// so that such a solve always ends. Checked by solve_test.cpp.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "cft/algorithms/search_params.hpp"

namespace cft {

/// The settings of the policy.
struct ProofPolicy {
  /// The largest gap, relative to the cover's cost, at which a proof is in reach (the
  /// bound rounded up first for whole-number costs). Measured on the shared instances:
  /// the classic and rail instances that MIP solvers prove in seconds start within 3%.
  double reach_gap = 0.1;
  /// With whole-number costs a proof is also in reach where the cover's cost exceeds the
  /// bound rounded up by at most this much (the unit-cost classes E start at 5 against 4).
  double reach_units = 1.0;
  /// Instances with more nonzeros get no MIP worker: its model takes memory that the
  /// search needs, and its root LP alone takes minutes.
  std::size_t max_nonzeros = 2'000'000;
  /// The MIP worker's first turn needs at least this many seconds left per nonzero: its
  /// root LP holds the processor without a callback (rail516, 315,000 nonzeros: about
  /// 3 s), so a turn that starts too late takes the search's last seconds for nothing.
  double first_turn_seconds_per_nonzero = 1e-5;
  /// A turn of either worker lasts at least this many seconds and this share of the time
  /// so far.
  double min_turn_seconds = 0.05;
  double min_turn_share = 0.1;
  /// The MIP's bound stands still once it has not risen by this share of the gap at the
  /// start of its turn for more than half of its turn so far.
  double bound_step_share = 0.005;
  /// Without a search beside it and without a time limit, the MIP worker ends once its
  /// bound has stood still for this many seconds and half of its time so far.
  double alone_stall_seconds = 1.0;
};

/// What the policy reads, all times in seconds on the solve's clock.
struct ProofView {
  double now = 0.0;
  bool timed = true;        ///< the solve has a time limit
  double time_limit = 0.0;  ///< when timed
  bool has_cover = false;
  double cost = 0.0;           ///< the best cover's
  double bound = 0.0;          ///< the best valid bound of all workers
  bool integral = false;       ///< whole-number costs
  bool has_bound = false;      ///< some worker gave a bound
  bool bounded_search = true;  ///< the search gives bounds (not local search alone)
  std::uint64_t passes = 0;    ///< three-phase runs whose first pass has ended
  double best_time = 0.0;      ///< when the best cover last changed
  bool search_alive = true;    ///< the search worker that shares the processor runs
  bool mip_holds = false;      ///< the MIP worker has the turn (or has asked for it)
  double turn_start = 0.0;     ///< when the present turn began
  double mip_moved_at = 0.0;   ///< when the MIP's bound last moved (its turn's start if not)
  /// The search's turns in a row, since the MIP worker's first, that left the best cover
  /// as it was: each halves the search's next turn, down to `min_turn_seconds`.
  int idle_turns = 0;
  std::size_t nonzeros = 0;  ///< of the instance
  bool mip_started = false;  ///< the MIP worker has had a turn
};

enum class ProofMove { none, lend, reclaim, retire };

/// Returns the gap of `cost` over `bound` relative to the cost, the bound rounded up for
/// whole-number costs; 0 for a cost of 0 or less.
double relative_gap(double cost, double bound, bool integral);

/// Returns what the solve does with the turn now.
ProofMove next_move(ProofPolicy const& policy, ProofView const& v);

/// One processor shared by a search worker and the MIP worker: exactly one of them runs
/// while both live. The search hands the turn over at its stop checks (Pause), the MIP
/// worker in its solver's callbacks; the calling thread of the solve lends and reclaims.
class ProcessorTurn final : public Pause {
 public:
  /// Search side: hands the turn to the MIP worker and blocks until it comes back.
  void wait() override;
  /// Asks the search for the turn on behalf of the MIP worker.
  void lend();
  /// Asks the MIP worker to give the turn back.
  void reclaim();
  /// MIP side: hands a reclaimed turn back, then blocks until the turn is the MIP's;
  /// returns false once the turns are over.
  bool mip_turn();
  /// The search worker has ended: the MIP worker runs whenever the turn is lent.
  void search_ended();
  /// The MIP worker has ended: the search never waits again.
  void mip_ended();
  /// Ends the turns (the solve stops): nothing waits any more.
  void close();
  /// True from `lend` to `reclaim`.
  [[nodiscard]] bool lent() const;
  [[nodiscard]] bool search_alive() const;

 private:
  enum class State { search, lending, mip, reclaiming };
  void set(State s);  // with the lock held

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::search;
  bool search_alive_ = true;
  bool mip_alive_ = true;
  bool closed_ = false;
};

}  // namespace cft
