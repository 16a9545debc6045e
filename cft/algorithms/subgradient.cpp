// Subgradient optimisation of the multipliers on the core instance, with pricing of
// the whole instance from time to time. Reads `best_mult`, `core` and the instance;
// writes `best_mult`, `core` and scratch. Each iteration costs one pass over the core
// (plus a sort of its negative columns); a pricing costs one pass over the instance.
// Checked by subgradient_test.cpp.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "cft/algorithms/limits.hpp"
#include "cft/algorithms/three_phase.hpp"
#include "cft/core/progress.hpp"

namespace cft {

namespace {

// Start values of the phase, from the published method; its check periods and
// thresholds are SearchParams fields.
constexpr float initial_step_size = 0.1F;
constexpr std::uint64_t initial_price_period = 10;
constexpr std::uint64_t price_period_cap = 1000;
constexpr float min_step_size = 1e-6F;
constexpr float max_step_size = 10.0F;

struct SubgradState {
  explicit SubgradState(SearchParams const& p)
      : params(p), next_step_check(p.step_check_period), next_exit_check(p.exit_check_period) {}

  SearchParams const& params;
  float step_size = initial_step_size;
  std::uint64_t price_period = initial_price_period;
  std::uint64_t next_price = initial_price_period;
  std::uint64_t max_price_period = 0;
  std::uint64_t next_step_check;
  std::uint64_t next_exit_check;
  bool priced = false;
  float best_core_lb = -flt_max;
  float real_lb = -flt_max;
  float window_min = flt_max;
  float window_max = -flt_max;
  float windows_best = -flt_max;
  float last_exit_lb = -flt_max;
};

// x / base, except that no change at all counts as 0 even when the base is 0 (a cover
// of cost 0 gives a base of 0, and 0 / 0 would make every test below false).
float relative_to(float x, float base) { return x == 0.0F ? 0.0F : x / base; }

// Walks the columns by increasing reduced cost and counts a column only while it still
// covers a row that no counted column covers; returns the coverage norm. Sorting (cost,
// column) pairs by cost makes the same comparisons as sorting the columns through the
// costs, so the order, ties included, is the same, without the indirect loads.
template <RowIndex Row>
float count_sorted_coverage(BasicInstance<Row> const& core, std::vector<float> const& lagr_costs,
                            std::vector<ColIdx> const& idxs,
                            std::vector<std::pair<float, ColIdx>>& by_cost,
                            std::vector<std::uint32_t>& cov) {
  cov.assign(core.rows.size(), 0);
  by_cost.clear();
  for (ColIdx j : idxs) by_cost.emplace_back(lagr_costs[static_cast<std::size_t>(j)], j);
  std::sort(by_cost.begin(), by_cost.end(),
            [](auto const& a, auto const& b) { return a.first < b.first; });
  // Once every row is covered no later column adds one: the walk ends there.
  std::size_t uncovered = core.rows.size();
  for (auto const& [c, j] : by_cost) {
    if (uncovered == 0) break;
    auto const col = core.cols[static_cast<std::size_t>(j)];
    bool const adds_row = std::any_of(col.begin(), col.end(),
                                      [&](Row r) { return cov[static_cast<std::size_t>(r)] == 0; });
    if (adds_row) uncovered -= idx(add_coverage(core, j, cov));
  }
  return coverage_norm(cov);
}

// Every 300 iterations: stop once the best core bound has grown by less than both the
// absolute and the relative threshold since the previous test.
bool progress_stalled(SubgradState& s, Environment const& env) {
  s.next_exit_check += s.params.exit_check_period;
  float const d = s.best_core_lb - s.last_exit_lb;
  if (d < env.abs_subgrad_exit && relative_to(d, s.best_core_lb) < env.rel_subgrad_exit)
    return true;
  s.last_exit_lb = s.best_core_lb;
  return false;
}

// Every 20 iterations: a bound that still swings widely halves the step, a flat one
// grows it. The solve path may keep the step while the window brought a new best bound.
void update_step_size(SubgradState& s, std::uint64_t i) {
  SearchParams const& p = s.params;
  s.next_step_check = i + p.step_check_period;
  float const rel = (s.window_max - s.window_min) / std::fabs(s.window_max);
  bool const climbing = p.halve_only_when_stalled && s.window_max > s.windows_best;
  s.windows_best = std::max(s.windows_best, s.window_max);
  if (rel > p.step_halve_spread && !climbing) s.step_size *= 0.5F;
  if (rel <= p.step_grow_spread) s.step_size *= 1.5F;
  s.step_size = std::clamp(s.step_size, min_step_size, max_step_size);
  s.window_min = flt_max;
  s.window_max = -flt_max;
}

// Prices less often while the core bound stays close to the bound of the whole instance.
void update_price_period(SubgradState& s, float rel) {
  if (rel <= 1e-6F)
    s.price_period = std::min(10 * s.price_period, s.max_price_period);
  else if (rel <= 0.02F)
    s.price_period = std::min(5 * s.price_period, s.max_price_period);
  else if (rel <= 0.2F)
    s.price_period = std::min(2 * s.price_period, s.max_price_period);
  else
    s.price_period = initial_price_period;
  s.next_price += s.price_period;
}

// The first phase's own ends under a finite time limit: a share of the time left and
// a span of seconds in which the bound of the whole instance gained too little.
class PhaseClock {
 public:
  PhaseClock(Environment const& env, SearchParams const& p, bool first_phase)
      : env_(env), stall_seconds_(p.first_phase_stall_seconds) {
    if (!first_phase || !std::isfinite(env.time_limit)) return;
    double const now = env.elapsed();
    if (p.first_phase_time_share < 1.0)
      deadline_ = now + p.first_phase_time_share * std::max(0.0, env.time_limit - now);
    watch_stall_ = std::isfinite(stall_seconds_);
    mark_time_ = now;
  }

  /// True once the share of the time is spent (cheap without one).
  [[nodiscard]] bool out_of_time() const {
    return deadline_ < std::numeric_limits<double>::infinity() && env_.elapsed() > deadline_;
  }

  /// Takes the best bound after a pricing; true once it gained too little for too long.
  bool stalled(float real_lb) {
    if (!watch_stall_) return false;
    double const now = env_.elapsed();
    float const d = real_lb - mark_lb_;
    if (mark_lb_ == -flt_max || d >= env_.abs_subgrad_exit ||
        relative_to(d, real_lb) >= env_.rel_subgrad_exit) {
      mark_lb_ = real_lb;
      mark_time_ = now;
      return false;
    }
    return now - mark_time_ > stall_seconds_;
  }

 private:
  Environment const& env_;
  double stall_seconds_;
  double deadline_ = std::numeric_limits<double>::infinity();
  bool watch_stall_ = false;
  double mark_time_ = 0.0;
  float mark_lb_ = -flt_max;
};

// Gives each bound of the whole instance that beats `best` (then raised to it), with its
// multipliers, to `hook`: at the first pricing that beats it, then at the pricing that ends
// a wait, which doubles after each call up to `max_wait` pricings; a better bound held back
// meanwhile goes at the end of the wait or at flush(). Pricings, not the clock, space the
// calls, so that the bounds given (and the best of their checked values) do not depend on
// the machine's load; a call costs about one pricing, so a wait of 4 keeps them to a quarter
// of the pricing's time.
class BoundPublisher {
 public:
  // No hook (null or empty) takes nothing and costs nothing.
  BoundPublisher(std::function<void(DualState const&)> const* hook, std::uint64_t max_wait,
                 DualState& held, float& best)
      : hook_(hook != nullptr && *hook ? hook : nullptr),
        max_wait_(std::max<std::uint64_t>(1, max_wait)),
        held_(held),
        best_(best) {}

  /// Takes the bound `lb` of `mults` from a pricing.
  void offer(std::vector<float> const& mults, float lb) {
    if (hook_ == nullptr) return;
    ++pricings_;
    if (lb > best_) {
      best_ = lb;
      held_.mults = mults;
      held_.lb = lb;
      holding_ = true;
    }
    if (holding_ && pricings_ >= next_) flush();
  }

  void flush() {
    if (!holding_) return;
    holding_ = false;
    (*hook_)(held_);
    next_ = pricings_ + wait_;
    wait_ = std::min(2 * wait_, max_wait_);
  }

 private:
  std::function<void(DualState const&)> const* hook_;
  std::uint64_t max_wait_;
  DualState& held_;
  float& best_;
  bool holding_ = false;
  std::uint64_t pricings_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t wait_ = 1;
};

}  // namespace

template <RowIndex Row>
void reduced_costs_of(BasicInstance<Row> const& inst, std::vector<float> const& mult,
                      std::vector<float>& out, std::size_t first, std::size_t last) {
  float const* const u = mult.data();
  float const* const costs = inst.costs.data();
  Row const* const rows = inst.cols.idxs.data();
  std::size_t const* const begs = inst.cols.begs.data();
  float* const r = out.data();
  std::size_t j = first;
  for (; j + 1 < last; j += 2) {
    float a = costs[j];
    float b = costs[j + 1];
    std::size_t pa = begs[j];
    std::size_t const ea = begs[j + 1];
    std::size_t pb = ea;
    std::size_t const eb = begs[j + 2];
    for (; pa < ea && pb < eb; ++pa, ++pb) {
      a -= u[idx(rows[pa])];
      b -= u[idx(rows[pb])];
    }
    for (; pa < ea; ++pa) a -= u[idx(rows[pa])];
    for (; pb < eb; ++pb) b -= u[idx(rows[pb])];
    r[j] = a;
    r[j + 1] = b;
  }
  if (j < last) r[j] = reduced_cost(inst, j, mult);
}

template <RowIndex Row>
void reduced_costs_into(BasicInstance<Row> const& inst, std::vector<float> const& mult,
                        std::vector<float>& out) {
  out.resize(inst.cols.size());
  reduced_costs_of(inst, mult, out, 0, inst.cols.size());
}

template <RowIndex Row>
void compute_lagr_sol(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                      std::vector<float>& lagr_costs, Solution& lagr_sol) {
  reduced_costs_into(inst, lagr_mult, lagr_costs);
  // Without branches on the sign: every column is written at the next free place, which
  // moves on only for a negative one, and the cost takes the sum or keeps its value.
  std::size_t const ncols = lagr_costs.size();
  std::size_t n = lagr_sol.idxs.size();
  lagr_sol.idxs.resize(n + ncols);
  ColIdx* const sol = lagr_sol.idxs.data();
  float const* const r = lagr_costs.data();
  float cost = lagr_sol.cost;
  for (std::size_t j = 0; j < ncols; ++j) {
    sol[n] = static_cast<ColIdx>(j);
    n += r[j] < 0.0F ? 1 : 0;
    cost = r[j] < 0.0F ? cost + r[j] : cost;
  }
  lagr_sol.idxs.resize(n);
  lagr_sol.cost = cost;
}

template <RowIndex Row>
void compute_lagr_bound(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                        std::vector<float>& lagr_costs, Solution& lagr_sol) {
  lagr_sol.idxs.clear();
  float sum = 0.0F;
  for (float u : lagr_mult) sum += u;
  lagr_sol.cost = sum;
  compute_lagr_sol(inst, lagr_mult, lagr_costs, lagr_sol);
}

float coverage_norm(std::vector<std::uint32_t> const& row_coverage) {
  std::int64_t norm = 0;
  for (std::uint32_t c : row_coverage) {
    std::int64_t const d = 1 - static_cast<std::int64_t>(c);
    norm += d * d;
  }
  return static_cast<float>(norm);
}

namespace {

// The plain x86-64 instruction set has no fused multiply-add, so std::fma becomes a call
// per row there; a second copy for AVX2 machines (chosen once, when the library loads)
// runs it in hardware and vectorises the loop. Both round once, so both give the same
// multipliers. ThreadSanitizer builds keep one copy: the loader runs the choosing
// function before the sanitizer's runtime is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define CFT_FMA_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define CFT_FMA_CLONES
#endif

CFT_FMA_CLONES void step_kernel(float* __restrict mult, std::uint32_t const* __restrict cov,
                                std::size_t n, float t) {
  for (std::size_t r = 0; r < n; ++r) {
    float const v = std::fma(t, 1.0F - static_cast<float>(cov[r]), mult[r]);
    // Written so that a NaN step (an infinite upper bound times a zero term) gives 0
    // instead of a NaN that would spread to every bound and score.
    float const lo = v > 0.0F ? v : 0.0F;
    mult[r] = lo < max_mult ? lo : max_mult;
  }
}

}  // namespace

void step_multipliers(std::vector<float>& lagr_mult, std::vector<std::uint32_t> const& row_coverage,
                      float t) {
  assert(lagr_mult.size() == row_coverage.size());
  step_kernel(lagr_mult.data(), row_coverage.data(), lagr_mult.size(), t);
}

template <RowIndex Row>
SubgradientResult ThreePhase<Row>::subgradient(Environment const& env,
                                               BasicInstance<Row> const& inst, float ub) {
  return subgradient(env, inst, ub, SearchParams{}, SearchParams{}.first_iters_per_row);
}

template <RowIndex Row>
SubgradientResult ThreePhase<Row>::subgradient(Environment const& env,
                                               BasicInstance<Row> const& inst, float ub,
                                               SearchParams const& limits,
                                               std::uint64_t iters_per_row, bool first_phase) {
  auto const start = Clock::now();
  float const cutoff = ub - env.epsilon;
  if (env.verbose > 3)
    print_progress("SUBG> Subgradient start: UB {:.2f}, cutoff {:.2f}\n", ub, cutoff);
  lagr_mult = best_mult;

  auto const nrows = static_cast<std::uint64_t>(static_cast<Row>(inst.rows.size()));
  std::uint64_t const max_iters = iters_per_row * nrows;
  SubgradState s(limits);
  // At least 1: a period of 0 would never price again.
  s.max_price_period = std::max<std::uint64_t>(1, std::min(price_period_cap, nrows / 3));

  PhaseClock clock(env, limits, first_phase);
  BoundPublisher bounds(first_phase ? &on_bound : nullptr, bound_wait, held_bound, bound_taken);

  bool stopped = false;
  for (std::uint64_t i = 0; i < max_iters; ++i) {
    if (!(cutoff > s.real_lb)) break;  // the incumbent is proven within epsilon
    if (limits.check_stop_often && i > 0 && should_stop(env, stop, pause)) {
      stopped = true;
      break;
    }
    if (i > 0 && clock.out_of_time()) break;
    compute_lagr_bound(core, lagr_mult, lagr_costs, lagr_sol);
    float const norm =
        count_sorted_coverage(core, lagr_costs, lagr_sol.idxs, by_cost, row_coverage);

    if (s.best_core_lb < lagr_sol.cost) {
      if (env.verbose > 4)
        print_progress("SUBG> {:4}: Current lower bound: {:.2f}\n", i, lagr_sol.cost);
      best_mult = lagr_mult;
      s.best_core_lb = lagr_sol.cost;
    }
    if (norm < exact_cover_norm) {
      if (env.verbose > 3) print_progress("SUBG> {:4}: Found optimal solution.\n", i);
      best_mult = lagr_mult;
      break;
    }
    if (i == s.next_exit_check && progress_stalled(s, env)) break;

    s.window_min = std::min(s.window_min, lagr_sol.cost);
    s.window_max = std::max(s.window_max, lagr_sol.cost);
    if (i == s.next_step_check) update_step_size(s, i);

    float const t = (ub - lagr_sol.cost) * s.step_size / norm;
    step_multipliers(lagr_mult, row_coverage, t);

    // Pricing refreshes the core and gives a bound valid for the whole instance; the
    // last iteration skips it since no iteration would use the new core.
    if (i == s.next_price && i < max_iters - 1) {
      float const p = pricer(inst, lagr_mult, core);
      update_price_period(s, relative_to(s.best_core_lb - p, ub));
      if (env.verbose > 3)
        print_progress("SUBG> {:4}: LB: {:8.2f}  Core LB: {:8.2f}  Step size: {:6.1}\n", i, p,
                       s.best_core_lb, s.step_size);
      if (p > s.real_lb) s.real_lb = p;
      bounds.offer(lagr_mult, p);
      s.priced = true;
      lagr_sol.idxs.clear();
      lagr_sol.cost = -flt_max;
      if (should_stop(env, stop, pause)) {
        stopped = true;
        break;
      }
      s.best_core_lb = -flt_max;
      if (clock.stalled(s.real_lb)) break;
    }
  }

  // A phase shorter than the first pricing period (few rows, or a core bound that closed
  // the gap at once) prices once at its end: the core then sees every column and the
  // bound is one of the whole instance.
  if (!s.priced && !stopped) {
    float const p = pricer(inst, best_mult, core);
    if (env.verbose > 3)
      print_progress("SUBG> {:4}: LB: {:8.2f}  Core LB: {:8.2f}  Step size: {:6.1}\n", max_iters, p,
                     s.best_core_lb, s.step_size);
    s.real_lb = std::max(s.real_lb, p);
    bounds.offer(best_mult, p);
  }
  // A stopped phase gives its held bound too (one pass over the instance): a run stopped by
  // its share of the time leaves its multipliers to the local search that follows.
  bounds.flush();

  if (env.verbose > 3)
    print_progress("SUBG> Subgradient ended in {:.2f}s\n\n", seconds_since(start));
  return {s.real_lb, s.step_size};
}

#define CFT_INSTANTIATE(Row)                                                                    \
  template void reduced_costs_of(BasicInstance<Row> const&, std::vector<float> const&,          \
                                 std::vector<float>&, std::size_t, std::size_t);                \
  template void reduced_costs_into(BasicInstance<Row> const&, std::vector<float> const&,        \
                                   std::vector<float>&);                                        \
  template void compute_lagr_sol(BasicInstance<Row> const&, std::vector<float> const&,          \
                                 std::vector<float>&, Solution&);                               \
  template void compute_lagr_bound(BasicInstance<Row> const&, std::vector<float> const&,        \
                                   std::vector<float>&, Solution&);                             \
  template SubgradientResult ThreePhase<Row>::subgradient(Environment const&,                   \
                                                          BasicInstance<Row> const&, float);    \
  template SubgradientResult ThreePhase<Row>::subgradient(                                      \
      Environment const&, BasicInstance<Row> const&, float, SearchParams const&, std::uint64_t, \
      bool);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
