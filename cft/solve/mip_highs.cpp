// HiGHS as the MIP back end, through its C interface (the C++ interface of the PyPI build
// uses another std::string ABI). One Highs object per call; its callbacks read the solve's
// stop state (the interrupt callbacks of the simplex, the interior point method and the
// MIP loop), hand it the solve's better covers (the user-solution callback) and give back
// its own covers and its dual bound.

#include <interfaces/highs_c_api.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cft/solve/mip_backend.hpp"

namespace cft {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct HighsDeleter {
  void operator()(void* h) const { Highs_destroy(h); }
};

struct CallbackState {
  MipHooks& hooks;
  std::size_t ncols;
  double best = 0.0;  // the cost of the last cover given or taken
  bool has_best = false;
  std::vector<double> values;  // a cover as 0/1 values, reused
};

std::vector<int> ones_of(double const* x, std::size_t n) {
  std::vector<int> cols;
  for (std::size_t j = 0; j < n; ++j)
    if (x[j] > 0.5) cols.push_back(static_cast<int>(j));
  return cols;
}

extern "C" void on_highs_callback(int type, char const* /*message*/,
                                  HighsCallbackDataOut const* out, HighsCallbackDataIn* in,
                                  void* data) {
  auto& s = *static_cast<CallbackState*>(data);
  switch (type) {
    case kHighsCallbackMipImprovingSolution:
      if (out->mip_solution != nullptr) {
        s.hooks.found(ones_of(out->mip_solution, s.ncols));
        s.best = out->objective_function_value;
        s.has_best = true;
      }
      break;
    case kHighsCallbackCallbackMipUserSolution: {
      std::vector<int> const cover =
          s.hooks.better_cover(s.has_best ? s.best : std::numeric_limits<double>::infinity());
      if (cover.empty()) break;
      std::fill(s.values.begin(), s.values.end(), 0.0);
      for (int j : cover) s.values[static_cast<std::size_t>(j)] = 1.0;
      if (Highs_setCallbackSolution(in, static_cast<HighsInt>(s.ncols), s.values.data()) !=
          kHighsStatusError) {
        s.has_best = false;  // its cost is known again at the next improving solution
      }
      break;
    }
    case kHighsCallbackMipInterrupt:
      if (out->mip_dual_bound > -kInf) s.hooks.dual_bound(out->mip_dual_bound);
      if (!s.hooks.go_on()) in->user_interrupt = 1;
      break;
    case kHighsCallbackSimplexInterrupt:
    case kHighsCallbackIpmInterrupt:
      if (!s.hooks.go_on()) in->user_interrupt = 1;
      break;
    default:
      break;
  }
}

}  // namespace

MipOutcome solve_with_highs(MipProblem const& p, MipHooks& hooks) {
  MipOutcome out;
  std::unique_ptr<void, HighsDeleter> const owner(Highs_create());
  void* h = owner.get();
  if (h == nullptr) {
    out.error = "HiGHS could not make a model";
    return out;
  }
  std::size_t const ncols = p.costs.size();
  // Silent (no banner, no log), one thread, and no gap: a proof holds to the tolerances of
  // its LP solves alone.
  Highs_setBoolOptionValue(h, "output_flag", 0);
  Highs_setIntOptionValue(h, "threads", 1);
  Highs_setDoubleOptionValue(h, "mip_rel_gap", 0.0);
  Highs_setDoubleOptionValue(h, "mip_abs_gap", 0.0);
  if (std::isfinite(p.seconds)) Highs_setDoubleOptionValue(h, "time_limit", p.seconds);
  // The start cover makes the feasibility jump useless, and neither it, nor the symmetry
  // detection, nor presolve calls back or keeps a time limit: on rail516 they held the
  // processor for 7, 3 and 4 s past any stop, and presolve ran 2.6 s on rail507 under a
  // limit of 0.1 s. Without presolve the classic and rail instances are proven as fast
  // (scpb1 7.7 s against 9.5, scpd1 22 against 21, rail516 34 against 32, alone).
  Highs_setBoolOptionValue(h, "mip_heuristic_run_feasibility_jump", 0);
  Highs_setBoolOptionValue(h, "mip_detect_symmetry", 0);
  Highs_setStringOptionValue(h, "presolve", "off");

  std::vector<double> const lower(ncols, 0.0);
  std::vector<double> const upper(ncols, 1.0);
  std::vector<double> const row_lower(static_cast<std::size_t>(p.nrows), 1.0);
  std::vector<double> const row_upper(static_cast<std::size_t>(p.nrows), kInf);
  std::vector<double> const ones(p.rows.size(), 1.0);
  std::vector<HighsInt> const integrality(ncols, kHighsVarTypeInteger);
  if (Highs_passMip(h, static_cast<HighsInt>(ncols), p.nrows, static_cast<HighsInt>(p.rows.size()),
                    kHighsMatrixFormatColwise, kHighsObjSenseMinimize, 0.0, p.costs.data(),
                    lower.data(), upper.data(), row_lower.data(), row_upper.data(), p.begs.data(),
                    p.rows.data(), ones.data(), integrality.data()) == kHighsStatusError) {
    out.error = "HiGHS refused the model";
    return out;
  }
  CallbackState state{hooks, ncols, 0.0, false, std::vector<double>(ncols, 0.0)};
  if (!p.start.empty()) {
    for (int j : p.start) state.values[static_cast<std::size_t>(j)] = 1.0;
    Highs_setSolution(h, state.values.data(), nullptr, nullptr, nullptr);
  }
  Highs_setCallback(h, on_highs_callback, &state);
  for (int type :
       {kHighsCallbackMipImprovingSolution, kHighsCallbackCallbackMipUserSolution,
        kHighsCallbackMipInterrupt, kHighsCallbackSimplexInterrupt, kHighsCallbackIpmInterrupt})
    Highs_startCallback(h, type);

  if (Highs_run(h) == kHighsStatusError) {
    out.error = "HiGHS failed";
    return out;
  }
  double bound = 0.0;
  if (Highs_getDoubleInfoValue(h, "mip_dual_bound", &bound) != kHighsStatusError && bound > -kInf)
    out.dual_bound = bound;
  out.optimal = Highs_getModelStatus(h) == kHighsModelStatusOptimal;
  HighsInt has_solution = 0;
  if (Highs_getIntInfoValue(h, "primal_solution_status", &has_solution) != kHighsStatusError &&
      has_solution != 0) {
    std::vector<double> x(ncols, 0.0);
    Highs_getSolution(h, x.data(), nullptr, nullptr, nullptr);
    out.cover = ones_of(x.data(), ncols);
  }
  return out;
}

}  // namespace cft
