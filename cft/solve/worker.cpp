#include "cft/solve/worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "cft/algorithms/cover_builders.hpp"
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

// The kind of a three-phase run: the local policy's local searches become runs from the
// best cover.
RestartKind lagrangian_kind(RestartPolicy policy, std::size_t worker, std::uint64_t restart) {
  RestartKind const kind = restart_kind(policy, worker, restart);
  return kind == RestartKind::local_search ? RestartKind::from_incumbent : kind;
}

// A bound from pricing is a float sum that may exceed the exact value by a few ulps per
// term, so it is lowered by a margin far above that. The multipliers that come with it
// (the pricing's own for a bound of the first phase, the best ones of the core for the
// pass's bound) give a bound summed exactly enough in double.
template <RowIndex Row>
double safe_bound(BasicInstance<Row> const& inst, DualState const& dual) {
  auto const lb = static_cast<double>(dual.lb);
  double const lowered = lb - 1e-4 * std::max(1.0, std::fabs(lb));
  return std::max(lagrangian_bound(inst, dual.mults), lowered);
}

// One run of the three-phase search with refinement, publishing as it goes.
template <RowIndex Row>
void search_run(WorkerShared<Row>& sh, RunPlan const& plan, Solution const& start,
                ForkJoin* pricing_pool, Pause* pause) {
  SolveOptions const& o = sh.options;
  Environment env = o.env;
  env.timer = o.clock.start;
  env.time_limit = o.clock.time_limit;
  if (plan.time_share < 1.0 && std::isfinite(env.time_limit)) {
    double const now = o.clock.elapsed();
    env.time_limit = now + plan.time_share * std::max(0.0, env.time_limit - now);
  }
  env.rnd = plan.rnd;
  SearchHooks hooks;
  hooks.stop = sh.stop.flag();
  hooks.pause = pause;
  hooks.pricing_pool = pricing_pool;
  hooks.pricing_pool_min_nonzeros = o.pricing_min_nonzeros;
  Origin const origin{Method::lagrangian, plan.worker};
  hooks.on_improve = [&](Solution const& sol) {
    if (auto const why = sh.incumbent.offer_cover(sol, o.clock.elapsed(), origin))
      sh.stop.request(*why);
  };
  auto const offer_bound = [&](DualState const& dual) {
    if (auto const why =
            sh.incumbent.offer_bound(dual, safe_bound(sh.inst, dual), o.clock.elapsed(), origin))
      sh.stop.request(*why);
  };
  hooks.on_first_bound = [&, offer_bound](DualState const& dual) {
    offer_bound(dual);
    sh.incumbent.count_pass();
  };
  // The first phase's bounds as they come, so that a bound exists long before the first
  // pass ends on a large instance.
  hooks.on_bound = offer_bound;
  CftResult const res = run(env, sh.inst, start, plan.params, hooks);
  // The run's final cost may differ from what it published (a sum near FLT_MAX).
  if (res.sol.idxs.empty()) return;
  if (auto const why = sh.incumbent.offer_cover(res.sol, o.clock.elapsed(), origin))
    sh.stop.request(*why);
}

// One local search from `from` when given, else from the best cover (when there is none
// yet, the cheaper of the greedy's cover and, unless `rare_tried` says it has been tried,
// the rare-rows greedy's), with the multipliers of the best bound when `use_mults` and some
// run has given them. Every better cover goes to the shared incumbent at once.
template <RowIndex Row>
void local_run(WorkerShared<Row>& sh, RunPlan const& plan, LocalSearch<Row>& search, Pause* pause,
               bool use_mults, std::uint64_t stale_moves, bool& rare_tried, double time_share = 1.0,
               std::uint32_t stalls = 0, Solution const* from = nullptr) {
  SolveOptions const& o = sh.options;
  double deadline = std::numeric_limits<double>::infinity();
  if (time_share < 1.0 && std::isfinite(o.clock.time_limit)) {
    double const now = o.clock.elapsed();
    deadline = now + time_share * std::max(0.0, o.clock.time_limit - now);
  }
  auto const offer = [&](Solution const& sol) {
    Origin const origin{Method::local_search, plan.worker};
    if (auto const why = sh.incumbent.offer_cover(sol, o.clock.elapsed(), origin))
      sh.stop.request(*why);
  };
  std::optional<Solution> start;
  if (from != nullptr) {
    start = *from;
    offer(*start);
  } else {
    start = sh.incumbent.best();
  }
  if (!start) {
    start = greedy_cover(sh.inst);
    if (!start) return;
    offer(*start);
    if (!rare_tried) {
      rare_tried = true;
      std::optional<Solution> rare = rare_rows_cover(
          sh.inst, std::function<bool()>([&] { return sh.stop.requested() || o.clock.expired(); }));
      if (rare && rare->cost < start->cost) {
        start = std::move(rare);
        offer(*start);
      }
    }
  }
  std::vector<float> mults;
  if (use_mults) {
    DualState dual = sh.incumbent.best_dual();
    if (dual.mults.size() == sh.inst.rows.size())
      mults = std::move(dual.mults);
    else  // none yet: a short search, so that the next one may have them
      stale_moves = std::min(stale_moves, o.first_local_stale_moves);
  }
  LocalSearchParams params = o.local;
  params.seed = (std::uint64_t{plan.rnd[0]} << 32U) | plan.rnd[1];
  params.max_stale_moves = std::min(params.max_stale_moves, stale_moves);
  params.perturb = perturbation(start->idxs.size(), stalls, o.perturb_step, o.perturb_max);
  // Without a time limit the clock never stops a search: its moves depend on the seed only.
  // With one, a search also ends once neither it nor another has bettered the shared best
  // cover for a while, so that the worker starts elsewhere.
  bool const timed = std::isfinite(o.clock.time_limit);
  double const begun = o.clock.elapsed();
  auto const should_stop = [&] {
    if (pause != nullptr && pause->wanted()) pause->wait();
    if (sh.stop.requested()) return true;
    double const now = o.clock.elapsed();
    if (now >= o.clock.time_limit || now > deadline) return true;
    if (!timed) return false;
    double const since = std::max(begun, sh.incumbent.view().best_time);
    return stalled(now, since, o.stall_seconds, o.stall_share);
  };
  offer(search(sh.inst, *start, mults, params, should_stop, offer));
}

}  // namespace

std::uint32_t perturbation(std::size_t cover_size, std::uint32_t stalls, double step,
                           double max_share) {
  double const share = std::min(max_share, step * static_cast<double>(stalls));
  if (!(share > 0.0) || cover_size < 2) return 0;
  auto const count =
      static_cast<std::size_t>(std::llround(share * static_cast<double>(cover_size)));
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(count, 1, cover_size - 1));
}

bool stalled(double now, double since, double min_seconds, double share) {
  return now - since > std::max(min_seconds, share * now);
}

RunPlan plan_run(SolveOptions const& options, std::size_t worker, std::uint64_t restart) {
  RunPlan plan;
  // A call whose first worker is not worker 0 is part of a portfolio of several workers.
  bool const many = options.threads > 1 || options.first_worker > 0;
  switch (options.search) {
    case SearchMode::lagrangian:
      plan.kind = lagrangian_kind(options.restarts, worker, restart);
      break;
    case SearchMode::local:
      plan.kind = RestartKind::local_search;
      break;
    case SearchMode::both:
      if (many && worker % 2 == 1) {
        plan.kind = RestartKind::local_search;
      } else {
        plan.kind = !many ? lagrangian_kind(options.restarts, worker, restart)
                          : restart_kind(options.restarts, worker / 2, restart);
        if (!many) {
          plan.then_local = true;
          plan.local_first = restart == 0;
          plan.time_share = options.lagrangian_share;
        }
      }
      break;
  }
  bool const exact = options.exact_first_run && worker == 0 && restart == 0;
  plan.params = exact ? SearchParams{} : options.params;
  plan.params.check_stop_often = true;  // changes nothing until a stop is due
  plan.rnd = seed_stream(options.seed, worker, restart);
  plan.worker = worker;
  return plan;
}

template <RowIndex Row>
void run_worker(WorkerShared<Row>& sh, std::size_t worker) {
  SolveOptions const& o = sh.options;
  // Lines of several workers carry the worker's number.
  std::size_t const index = o.first_worker + worker;  // in the whole portfolio
  LineSink const sink = [&sh, index,
                         tag = o.threads > 1 || o.first_worker > 0](std::string_view line) {
    if (tag)
      sh.lines.push(fmt::format("[{}] {}", index, line));
    else
      sh.lines.push(line);
  };
  ScopedLineSink const scoped(o.on_line ? &sink : nullptr);
  LocalSearch<Row> search;
  ForkJoin pricing_pool(o.pricing_threads);
  Pause* const pause = sh.turn != nullptr && worker == sh.turn_worker ? sh.turn : nullptr;
  // The MIP worker may have the processor alone once this worker has ended, however it ends.
  struct EndTurn {
    ProcessorTurn* turn;
    ~EndTurn() {
      if (turn != nullptr) turn->search_ended();
    }
  } const end_turn{pause != nullptr ? sh.turn : nullptr};
  bool const use_mults = o.search != SearchMode::local;

  auto const all_moves = std::numeric_limits<std::uint64_t>::max();
  // Local searches of this worker in a row that found the best cover as the last one
  // left it and left it so: the next one starts from a cover of the rare-rows greedy the
  // first time, else from the best cover perturbed the more.
  std::uint32_t stalls = 0;
  float left_at = std::numeric_limits<float>::infinity();  // the best cost after the last
  bool rare_tried = false;
  std::function<bool()> const stop_now = [&] { return sh.stop.requested() || o.clock.expired(); };
  auto const local = [&](RunPlan const& plan) {
    std::optional<Solution> const before = sh.incumbent.best();
    if (!before || before->cost < left_at) stalls = 0;  // bettered since: no perturbation
    std::optional<Solution> other;
    if (stalls > 0 && !rare_tried) {
      rare_tried = true;
      other = rare_rows_cover(sh.inst, stop_now);
    }
    if (other)
      local_run(sh, plan, search, pause, use_mults, all_moves, rare_tried, 1.0, 0, &*other);
    else
      local_run(sh, plan, search, pause, use_mults, all_moves, rare_tried, 1.0, stalls);
    std::optional<Solution> const after = sh.incumbent.best();
    bool const same = before && after && after->cost >= before->cost;
    stalls = same ? stalls + 1 : 0;
    left_at = after ? after->cost : std::numeric_limits<float>::infinity();
  };
  for (std::uint64_t r = 0; r < sh.max_runs; ++r) {
    if (pause != nullptr && pause->wanted()) pause->wait();
    if (sh.stop.requested()) break;
    // Worker 0 always makes its first run, so that even a spent time limit gives a cover.
    if (o.clock.expired() && (worker != 0 || r != 0)) break;
    RunPlan const plan = plan_run(o, index, r);
    if (plan.local_first)
      local_run(sh, plan, search, pause, false, o.first_local_stale_moves, rare_tried,
                o.first_local_share);
    switch (plan.kind) {
      case RestartKind::scratch:
        search_run(sh, plan, sh.initial, &pricing_pool, pause);
        break;
      case RestartKind::from_incumbent:
        search_run(sh, plan, sh.incumbent.best().value_or(sh.initial), &pricing_pool, pause);
        break;
      case RestartKind::local_search:
        local(plan);
        break;
    }
    if (plan.then_local && !sh.stop.requested() && !o.clock.expired()) local(plan);
    sh.incumbent.count_run();
  }
}

#define CFT_INSTANTIATE(Row) template void run_worker(WorkerShared<Row>&, std::size_t);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
