#pragma once
// The best cover and the best bound that the workers share, behind one mutex, with the
// time at which each improved, the number of runs done and of first passes ended. Every call costs
// a lock and, for a better cover, a copy of its columns. Checked by solve_test.cpp.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "cft/core/records.hpp"

namespace cft {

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

class SharedIncumbent {
 public:
  /// Starts from `initial` when it has columns; bounds start at `floor_bound`. With
  /// `costs`, a cover's cost is also summed in double precision for the proof of
  /// optimality (a float sum may lie below the exact one by more than a bound's slack).
  SharedIncumbent(Solution const& initial, double floor_bound, bool integral,
                  std::vector<float> const* costs = nullptr);

  /// Takes `sol` when it is cheaper than the best cover; returns true once the best
  /// cover is proven optimal by the best bound.
  bool offer_cover(Solution const& sol, double now);

  /// Takes `dual` (with `bound`, its value recomputed in double) when it beats the
  /// best bound; returns true once the best cover is proven optimal.
  bool offer_bound(DualState const& dual, double bound);

  /// Takes a valid bound without multipliers (the MIP worker's) when it beats the best
  /// bound; returns true once the best cover is proven optimal.
  bool offer_plain_bound(double bound);

  void count_run();
  void count_pass();

  /// Returns the best cover, if any.
  [[nodiscard]] std::optional<Solution> best() const;
  [[nodiscard]] DualState best_dual() const;
  [[nodiscard]] IncumbentView view() const;

 private:
  bool proven() const;  // with the lock held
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
  std::uint64_t runs_ = 0;
  std::uint64_t passes_ = 0;
};

}  // namespace cft
