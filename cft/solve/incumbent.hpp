#pragma once
// The best cover and the best bound that the workers share, behind one mutex, with the
// time at which each improved, who improved it, the number of runs done and of first
// passes ended. Every call costs a lock and, for a better cover, a copy of its columns.
// The shared state also decides when the solve has reached its goal: a proof of
// optimality, or one of the caller's stop rules (a target cost, a relative gap). It keeps
// the solve's trace, a point at every better cover or bound, and, when asked, the better
// covers not yet handed to the caller. Checked by solve_test.cpp.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "cft/core/records.hpp"
#include "cft/solve/status.hpp"

namespace cft {

/// The search that gave a cover or a bound.
enum class Method : std::uint8_t {
  initial,       ///< the caller's starting cover
  lagrangian,    ///< a three-phase run (its covers and its Lagrangian bounds)
  local_search,  ///< a local search
  mip,           ///< the MIP worker (its covers and its dual bound)
};

/// Returns the method as a short lower-case word ("local search").
constexpr std::string_view method_name(Method m) {
  switch (m) {
    case Method::initial:
      return "initial";
    case Method::lagrangian:
      return "lagrangian";
    case Method::local_search:
      return "local search";
    case Method::mip:
      return "mip";
  }
  return "unknown";
}

/// Who gave a cover or a bound: the search and its worker's index in the portfolio (the
/// MIP worker's is the one after the last search worker's; the starting cover's is 0).
struct Origin {
  Method method = Method::initial;
  std::size_t worker = 0;
};

/// The caller's rules for ending a solve before a proof of optimality.
struct StopRules {
  /// The solve ends once (cost - bound) / cost is at most this (the bound rounded up for
  /// whole-number costs, as a MIP solver's relative gap); negative: no such rule.
  double gap = -1.0;
  /// The solve ends once the best cover costs at most this (within a relative 1e-6, the
  /// precision of the costs); -inf: no such rule.
  double target = -std::numeric_limits<double>::infinity();
};

/// A point of the solve's trace: when the best cover or the best bound improved, both
/// values just after, and who improved it.
struct TracePoint {
  double time = 0.0;                                      ///< seconds on the solve's clock
  double cost = std::numeric_limits<double>::infinity();  ///< the best cover's (inf: none yet)
  double bound = 0.0;                                     ///< the best bound
  bool cover = false;  ///< the cover improved (else the bound did)
  Origin origin;
};

/// A better cover, as its worker gave it.
struct FoundCover {
  Solution sol;
  double time = 0.0;
  Origin origin;
};

/// A copy of the shared state for reports.
struct IncumbentView {
  bool has_cover = false;
  double cost = 0.0;
  double bound = 0.0;
  double best_time = 0.0;
  std::uint64_t runs = 0;
  /// Three-phase runs whose first pass has ended: until then a bound is one of the first
  /// subgradient phase's, published long before the pass gives its covers.
  std::uint64_t passes = 0;
  /// The best bound came from the MIP worker.
  bool bound_from_mip = false;
  /// The best bound proves the best cover optimal.
  bool proven = false;
};

/// The most points a trace holds. When it is full, every other bound point between its
/// first and last is dropped (every other point when covers fill more than three quarters of
/// it), so that a long solve keeps a sample spread over its whole time at a bounded cost.
inline constexpr std::size_t trace_capacity = 4096;

/// The most better covers held for the caller between two takes; older ones are dropped.
inline constexpr std::size_t found_capacity = 1024;

class SharedIncumbent {
 public:
  /// Starts from `initial` when it has columns (found at `now`); bounds start at
  /// `floor_bound`. With `costs`, a cover's cost is also summed in double precision for
  /// the proof of optimality and the stop rules (a float sum may lie below the exact one
  /// by more than a bound's slack).
  SharedIncumbent(Solution const& initial, double floor_bound, bool integral,
                  std::vector<float> const* costs = nullptr, StopRules rules = {},
                  double now = 0.0);

  /// Takes `sol`, found by `origin` at `now`, when it is cheaper than the best cover;
  /// returns why the solve should end (optimal, target or gap reached), if it should.
  std::optional<SolveStatus> offer_cover(Solution const& sol, double now, Origin origin);

  /// Takes `dual` (with `bound`, its value recomputed in double) when it beats the best
  /// bound; returns why the solve should end, if it should.
  std::optional<SolveStatus> offer_bound(DualState const& dual, double bound, double now,
                                         Origin origin);

  /// Takes a valid bound without multipliers (the MIP worker's) when it beats the best
  /// bound; returns why the solve should end, if it should.
  std::optional<SolveStatus> offer_plain_bound(double bound, double now, Origin origin);

  /// Why the solve should end now, if it should (a starting cover may meet a stop rule).
  [[nodiscard]] std::optional<SolveStatus> verdict() const;

  void count_run();
  void count_pass();

  /// From now on, every better cover is also held until `take_found`.
  void keep_found();
  /// Returns the better covers held since the last call, oldest first.
  std::vector<FoundCover> take_found();

  /// Returns the best cover, if any.
  [[nodiscard]] std::optional<Solution> best() const;
  [[nodiscard]] DualState best_dual() const;
  [[nodiscard]] IncumbentView view() const;
  /// Returns a copy of the trace, oldest point first.
  [[nodiscard]] std::vector<TracePoint> trace() const;

 private:
  // With the lock held:
  bool proven() const;
  std::optional<SolveStatus> reason() const;
  void record(bool cover, double now, Origin origin);
  double in_order(double now);
  double exact_cost(Solution const& sol) const;

  mutable std::mutex mutex_;
  Solution best_;
  bool has_cover_ = false;
  double best_exact_ = 0.0;  // the best cover's cost summed in double
  std::vector<float> const* costs_;
  bool bound_from_mip_ = false;
  double best_time_ = 0.0;
  DualState dual_;
  double bound_;
  bool integral_;
  StopRules rules_;
  std::uint64_t runs_ = 0;
  std::uint64_t passes_ = 0;
  std::vector<TracePoint> trace_;
  double last_time_ = 0.0;  // the latest time taken with an offer
  bool keep_found_ = false;
  std::vector<FoundCover> found_;
};

}  // namespace cft
