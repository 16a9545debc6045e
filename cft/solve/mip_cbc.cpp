// CBC as the MIP back end, through its C interface. One model per call, started from the
// problem's start cover (a MIP start); its progress callback gives back its covers and
// dual bound and reads the solve's stop state, at every event and at a heartbeat. The C
// interface takes no cover while CBC runs.

#include <Cbc_C_Interface.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cft/solve/mip_backend.hpp"

namespace cft {

namespace {

struct CbcDeleter {
  void operator()(Cbc_Model* m) const { Cbc_deleteModel(m); }
};

struct ProgressState {
  MipHooks& hooks;
  std::size_t ncols;
};

// Seconds between two heartbeats of CBC's progress callback while nothing else happens.
constexpr char const* heartbeat = "0.01";

extern "C" int on_cbc_progress(Cbc_Model* model, Cbc_ProgressInfo const* info, void* data) {
  auto& s = *static_cast<ProgressState*>(data);
  if (info->has_bound != 0) s.hooks.dual_bound(info->dual);
  if (info->kind == CBC_PROGRESS_INCUMBENT) {
    double const* x = Cbc_bestSolution(model);
    if (x != nullptr) {
      std::vector<int> cols;
      for (std::size_t j = 0; j < s.ncols; ++j)
        if (x[j] > 0.5) cols.push_back(static_cast<int>(j));
      s.hooks.found(cols);
    }
  }
  return s.hooks.go_on() ? 0 : 1;
}

}  // namespace

MipOutcome solve_with_cbc(MipProblem const& p, MipHooks& hooks) {
  MipOutcome out;
  std::unique_ptr<Cbc_Model, CbcDeleter> const owner(Cbc_newModel());
  Cbc_Model* m = owner.get();
  if (m == nullptr) {
    out.error = "CBC could not make a model";
    return out;
  }
  std::size_t const ncols = p.costs.size();
  std::vector<double> const lower(ncols, 0.0);
  std::vector<double> const upper(ncols, 1.0);
  std::vector<double> const row_lower(static_cast<std::size_t>(p.nrows), 1.0);
  std::vector<double> const row_upper(static_cast<std::size_t>(p.nrows),
                                      std::numeric_limits<double>::infinity());
  std::vector<double> const ones(p.rows.size(), 1.0);
  std::vector<CoinBigIndex> const begs(p.begs.begin(), p.begs.end());
  Cbc_loadProblem(m, static_cast<int>(ncols), p.nrows, begs.data(), p.rows.data(), ones.data(),
                  lower.data(), upper.data(), p.costs.data(), row_lower.data(), row_upper.data());
  for (std::size_t j = 0; j < ncols; ++j) Cbc_setInteger(m, static_cast<int>(j));
  // Silent, one thread, and no gap: a proof holds to the tolerances of its LP solves alone.
  Cbc_setLogLevel(m, 0);
  Cbc_setAllowableGap(m, 0.0);
  Cbc_setAllowableFractionGap(m, 0.0);
  Cbc_setParameter(m, "progressInterval", heartbeat);
  if (std::isfinite(p.seconds)) Cbc_setMaximumSeconds(m, p.seconds);
  if (!p.start.empty()) {
    std::vector<double> const start_ones(p.start.size(), 1.0);
    Cbc_setMIPStartI(m, static_cast<int>(p.start.size()), p.start.data(), start_ones.data());
  }
  ProgressState state{hooks, ncols};
  Cbc_setProgressCallback(m, on_cbc_progress, &state);
  if (!hooks.go_on()) return out;
  int const status = Cbc_solve(m);
  if (status == 2) {
    out.error = "CBC abandoned the search";
    return out;
  }
  out.dual_bound = Cbc_getBestPossibleObjValue(m);
  out.optimal = Cbc_isProvenOptimal(m) != 0;
  if (double const* x = Cbc_bestSolution(m); x != nullptr)
    for (std::size_t j = 0; j < ncols; ++j)
      if (x[j] > 0.5) out.cover.push_back(static_cast<int>(j));
  return out;
}

}  // namespace cft
