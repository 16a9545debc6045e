#pragma once
// A MIP solver on the whole covering model (minimise c x subject to every row covered at
// least once, x binary), seen from the solve: the model in memory, the hooks through which
// the running solver reads the solve's stop state, takes better covers and gives its own
// and its dual bound, and what it returns. Each back end (mip_highs.cpp, mip_cbc.cpp)
// drives its library through that library's C interface; no file and no child process.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace cft {

/// The covering model as the C interfaces take it: columns with their rows, costs.
struct MipProblem {
  int nrows = 0;
  std::vector<int> begs;  ///< column j lists rows[begs[j]] .. rows[begs[j + 1] - 1]
  std::vector<int> rows;
  std::vector<double> costs;
  bool integral = false;   ///< every cost is a whole number
  std::vector<int> start;  ///< a cover to start from (may be empty)
  /// Seconds the back end may run by its own clock: a backstop for its parts that call
  /// no hook (presolve); infinite: none.
  double seconds = std::numeric_limits<double>::infinity();
};

/// What a back end asks of the solve while it runs, always from the thread that called
/// it. Every call is cheap unless the solve has lent the processor elsewhere.
class MipHooks {
 public:
  /// Called often; blocks while the processor is the search's, and returns false once
  /// the back end should stop (time limit, Ctrl-C, a control, a proof, or the policy).
  virtual bool go_on() = 0;
  /// Its dual bound as it stands; a bound is valid as far as the back end's tolerances.
  virtual void dual_bound(double bound) = 0;
  /// A better cover the back end found: the columns it sets to one.
  virtual void found(std::vector<int> const& columns) = 0;
  /// A cover cheaper than `than` that the solve knows, to hand to the back end; empty
  /// when there is none.
  virtual std::vector<int> better_cover(double than) = 0;

 protected:
  MipHooks() = default;
  ~MipHooks() = default;
  MipHooks(MipHooks const&) = default;
  MipHooks& operator=(MipHooks const&) = default;
};

/// What a back end returns.
struct MipOutcome {
  /// The back end ended with its best cover proven optimal (at zero gap).
  bool optimal = false;
  /// Its last dual bound (0 without one).
  double dual_bound = 0.0;
  /// Its best cover (may be empty).
  std::vector<int> cover;
  /// Why it could not run or failed; empty when it ran.
  std::string error;
};

/// A MIP back end: runs on `problem` until it ends or `hooks.go_on()` gives false.
using MipSolver = std::function<MipOutcome(MipProblem const& problem, MipHooks& hooks)>;

/// The back ends this build has.
enum class MipBackend { highs, cbc };

/// Returns "highs" or "cbc".
constexpr std::string_view backend_name(MipBackend b) {
  return b == MipBackend::highs ? "highs" : "cbc";
}

/// HiGHS through its C interface (mip_highs.cpp): takes the solve's better covers while
/// it runs (its user-solution callback) and stops within one of its callbacks.
MipOutcome solve_with_highs(MipProblem const& problem, MipHooks& hooks);

/// CBC through its C interface (mip_cbc.cpp): starts from the problem's start cover; its
/// C interface takes no cover while it runs.
MipOutcome solve_with_cbc(MipProblem const& problem, MipHooks& hooks);

/// The back end of `b`.
MipSolver mip_solver(MipBackend b);

}  // namespace cft
