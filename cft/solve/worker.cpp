#include "cft/solve/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "cft/algorithms/refinement.hpp"
#include "cft/core/progress.hpp"
#include "cft/local_search/local_search.hpp"
#include "cft/solve/lagrangian_bound.hpp"
#include "cft/solve/seed_stream.hpp"

namespace cft {

namespace {

RestartKind restart_kind(RestartPolicy policy, std::size_t worker, std::uint64_t restart) {
  if (restart == 0) return RestartKind::scratch;
  switch (policy) {
    case RestartPolicy::scratch:
      return RestartKind::scratch;
    case RestartPolicy::from_incumbent:
      return RestartKind::from_incumbent;
    case RestartPolicy::alternate:
      // Neighbouring workers alternate out of step, so both kinds are always running.
      return (restart + worker) % 2 == 1 ? RestartKind::from_incumbent : RestartKind::scratch;
    case RestartPolicy::local:
      return (restart + worker) % 2 == 1 ? RestartKind::local_search : RestartKind::scratch;
  }
  return RestartKind::scratch;
}

// The pass's bound comes from the best pricing, whose multipliers are gone; its float
// sums may exceed the exact value by a few ulps per term, so it is lowered by a margin
// far above that. The multipliers kept give a bound summed exactly enough in double.
double safe_bound(Instance const& inst, DualState const& dual) {
  auto const lb = static_cast<double>(dual.lb);
  double const lowered = lb - 1e-4 * std::max(1.0, std::fabs(lb));
  return std::max(lagrangian_bound(inst, dual.mults), lowered);
}

// One run of the three-phase search with refinement, publishing as it goes.
void search_run(WorkerShared& sh, RunPlan const& plan, Solution const& start) {
  SolveOptions const& o = sh.options;
  Environment env = o.env;
  env.timer = o.clock.start;
  env.time_limit = o.clock.time_limit;
  env.stop_request = sh.stop.flag();
  env.rnd = plan.rnd;
  SearchHooks hooks;
  hooks.on_improve = [&](Solution const& sol) {
    if (sh.incumbent.offer_cover(sol, o.clock.elapsed())) sh.stop.request(SolveStatus::optimal);
  };
  hooks.on_first_bound = [&](DualState const& dual) {
    if (sh.incumbent.offer_bound(dual, safe_bound(sh.inst, dual)))
      sh.stop.request(SolveStatus::optimal);
  };
  CftResult const res = run(env, sh.inst, start, plan.params, hooks);
  // The run's final cost may differ from what it published (a sum near FLT_MAX).
  if (!res.sol.idxs.empty() && sh.incumbent.offer_cover(res.sol, o.clock.elapsed()))
    sh.stop.request(SolveStatus::optimal);
}

// A local search from the best cover so far, its candidates chosen by the multipliers
// of the best bound; it ends at a stop request, the time limit, or when it stalls.
void local_search_run(WorkerShared& sh, RunPlan const& plan, LocalSearch& search) {
  SolveOptions const& o = sh.options;
  std::optional<Solution> const start = sh.incumbent.best();
  if (!start) {
    search_run(sh, plan, sh.initial);
    return;
  }
  DualState const dual = sh.incumbent.best_dual();
  LocalSearchParams params;
  params.seed = (static_cast<std::uint64_t>(plan.rnd[0]) << 32) | plan.rnd[1];
  auto const should_stop = [&] { return sh.stop.requested() || o.clock.expired(); };
  auto const on_improve = [&](Solution const& sol) {
    if (sh.incumbent.offer_cover(sol, o.clock.elapsed())) sh.stop.request(SolveStatus::optimal);
  };
  search(sh.inst, *start, dual.mults, params, should_stop, on_improve);
}

}  // namespace

RunPlan plan_run(SolveOptions const& options, std::size_t worker, std::uint64_t restart) {
  RunPlan plan;
  plan.kind = restart_kind(options.restarts, worker, restart);
  bool const exact = options.exact_first_run && worker == 0 && restart == 0;
  plan.params = exact ? SearchParams{} : options.params;
  plan.params.check_stop_often = true;  // changes nothing until a stop is due
  plan.rnd = seed_stream(options.seed, worker, restart);
  return plan;
}

void run_worker(WorkerShared& sh, std::size_t worker) {
  SolveOptions const& o = sh.options;
  // Lines of several workers carry the worker's number.
  LineSink const sink = [&sh, worker, tag = o.threads > 1](std::string_view line) {
    if (tag)
      sh.lines.push(fmt::format("[{}] {}", worker, line));
    else
      sh.lines.push(line);
  };
  ScopedLineSink const scoped(o.on_line ? &sink : nullptr);
  LocalSearch local_search;  // its storage is kept from run to run

  for (std::uint64_t r = 0; r < sh.max_runs; ++r) {
    if (sh.stop.requested()) break;
    // Worker 0 always makes its first run, so that even a spent time limit gives a cover.
    if (o.clock.expired() && (worker != 0 || r != 0)) break;
    RunPlan const plan = plan_run(o, worker, r);
    switch (plan.kind) {
      case RestartKind::scratch:
        search_run(sh, plan, sh.initial);
        break;
      case RestartKind::from_incumbent:
        search_run(sh, plan, sh.incumbent.best().value_or(sh.initial));
        break;
      case RestartKind::local_search:
        local_search_run(sh, plan, local_search);
        break;
    }
    sh.incumbent.count_run();
  }
}

}  // namespace cft
