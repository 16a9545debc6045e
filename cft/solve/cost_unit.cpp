#include "cft/solve/cost_unit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

#include "cft/core/progress.hpp"

namespace cft {
namespace {

// Whole numbers up to here are exact in single precision.
constexpr double max_exact_whole = 16777216.0;  // 2^24
// A float holds a multiple of 10^-p to half an ulp, 2^-24 of it: beyond this many units
// that error exceeds an eighth of a unit, and any float would pass for a multiple.
constexpr double max_decimal_whole = 2097152.0;  // 2^21
// Costs that stand for whole multiples of 10^-p are tried for p up to this.
constexpr int max_decimals = 9;

// The unit `scale` times the greatest common divisor of `wholes` (the costs as whole
// multiples of `scale`), with the costs divided by it; as given when that unit is 1 or
// a quotient is not exact in single precision.
CostUnit divided(std::vector<float> const& costs, std::vector<std::uint64_t> const& wholes,
                 double scale) {
  std::uint64_t g = 0;
  for (std::uint64_t k : wholes) g = std::gcd(g, k);
  CostUnit cu;
  if (g == 0 || (g == 1 && scale == 1.0)) return cu;
  cu.unit = static_cast<double>(g) * scale;
  cu.integral = true;
  cu.costs.reserve(costs.size());
  for (std::size_t j = 0; j < costs.size(); ++j) {
    std::uint64_t const q = wholes[j] / g;
    auto const c = static_cast<float>(q);
    if (static_cast<std::uint64_t>(c) != q) return CostUnit{};
    cu.costs.push_back(c);
  }
  return cu;
}

// The costs as whole multiples of 10^-decimals, if each is one up to single precision.
std::optional<std::vector<std::uint64_t>> decimal_multiples(std::vector<float> const& costs,
                                                            int decimals) {
  double const factor = std::pow(10.0, decimals);
  std::vector<std::uint64_t> wholes;
  wholes.reserve(costs.size());
  for (float c : costs) {
    double const x = static_cast<double>(c) * factor;
    double const k = std::round(x);
    if (k > max_decimal_whole || std::fabs(x - k) > k * (0x1p-24 + 0x1p-50) ||
        (k == 0.0 && c != 0.0F))
      return std::nullopt;
    wholes.push_back(static_cast<std::uint64_t>(k));
  }
  return wholes;
}

// Costs without a decimal unit: the smallest positive one is the unit (not below the
// largest cost over 2^24, so that no searched cost exceeds 2^24).
CostUnit smallest_positive(std::vector<float> const& costs) {
  float low = 0.0F;
  float high = 0.0F;
  for (float c : costs) {
    if (c > 0.0F && (low == 0.0F || c < low)) low = c;
    high = std::max(high, c);
  }
  CostUnit cu;
  double const unit =
      std::max(static_cast<double>(low), static_cast<double>(high) / max_exact_whole);
  if (unit == 0.0 || unit == 1.0) return cu;
  cu.unit = unit;
  cu.costs.reserve(costs.size());
  for (float c : costs) cu.costs.push_back(static_cast<float>(static_cast<double>(c) / unit));
  cu.integral =
      std::all_of(cu.costs.begin(), cu.costs.end(), [](float c) { return std::floor(c) == c; });
  return cu;
}

}  // namespace

double CostUnit::given_bound(double bound) const {
  if (as_given()) return bound;
  double const b = bound * unit;
  // A product rounded in double may lie half an ulp high: lowered by two with the share.
  return rounding > 0.0 ? b * (1.0 - rounding - 0x1p-51) : b;
}

CostUnit find_cost_unit(std::vector<float> const& costs) {
  CostUnit cu;
  bool const whole = std::all_of(costs.begin(), costs.end(), [](float c) {
    return std::floor(c) == c && static_cast<double>(c) < 0x1p63;
  });
  if (whole) {
    std::vector<std::uint64_t> wholes(costs.size());
    std::transform(costs.begin(), costs.end(), wholes.begin(),
                   [](float c) { return static_cast<std::uint64_t>(c); });
    cu = divided(costs, wholes, 1.0);
  } else {
    bool found = false;
    for (int p = 1; p <= max_decimals && !found; ++p) {
      if (auto wholes = decimal_multiples(costs, p)) {
        cu = divided(costs, *wholes, std::pow(10.0, -p));
        found = true;
      }
    }
    if (!found) cu = smallest_positive(costs);
  }
  if (cu.as_given()) return cu;
  for (std::size_t j = 0; j < costs.size(); ++j) {
    double const given = costs[j];
    if (given > 0.0)
      cu.rounding = std::max(cu.rounding,
                             std::fabs(given - cu.unit * static_cast<double>(cu.costs[j])) / given);
  }
  return cu;
}

template <RowIndex Row>
SolveResult solve_in_cost_unit(BasicInstance<Row> const& inst, Solution const& initial,
                               SolveOptions const& o) {
  // Costs that are no costs, and any other fault of the instance, are for solve to refuse
  // (its checks read every nonzero: they are not repeated here).
  bool const costs_valid = inst.costs.size() == inst.cols.size() &&
                           std::all_of(inst.costs.begin(), inst.costs.end(),
                                       [](float c) { return c >= 0.0F && !std::isinf(c); });
  if (o.env.use_unit_costs || !costs_valid) return solve(inst, initial, o);
  CostUnit const unit = find_cost_unit(inst.costs);
  if (unit.as_given()) return solve(inst, initial, o);

  BasicInstance<Row> searched;
  searched.cols = inst.cols;
  searched.rows = inst.rows;
  searched.costs = unit.costs;
  auto const cost_in = [](std::vector<float> const& costs, std::vector<ColIdx> const& idxs) {
    float sum = 0.0F;
    for (ColIdx j : idxs) sum += costs[static_cast<std::size_t>(j)];
    return sum;
  };
  // A start with a column beyond the instance is for solve to refuse, cost and all.
  Solution start = initial;
  if (std::all_of(start.idxs.begin(), start.idxs.end(), [&](ColIdx j) {
        return j >= 0 && static_cast<std::size_t>(j) < searched.costs.size();
      }))
    start.cost = cost_in(searched.costs, start.idxs);

  // A bound of the searched costs in the given ones: rounded up first when the searched
  // costs are whole numbers, as no cover costs less.
  auto const given = [&unit](double bound) {
    if (unit.integral && bound > 0.0)
      bound = std::ceil(bound - 1e-9 * std::max(1.0, std::fabs(bound)));
    return std::max(0.0, unit.given_bound(bound));
  };
  SolveOptions so = o;
  so.stop_rules.target = o.stop_rules.target / unit.unit;
  if (o.on_tick)
    so.on_tick = [&o, &unit, &given](IncumbentView const& searched_view) {
      IncumbentView v = searched_view;
      v.cost *= unit.unit;
      v.bound = given(v.bound);
      o.on_tick(v);
    };
  if (o.on_cover)
    so.on_cover = [&o, &inst, &cost_in](FoundCover const& found) {
      FoundCover f = found;
      f.sol.cost = cost_in(inst.costs, f.sol.idxs);
      o.on_cover(f);
    };
  if (o.env.verbose > 0) {
    std::string const note = fmt::format(
        "Costs are searched in units of {:.9g}; the lines below show them so.\n", unit.unit);
    if (o.on_line)  // the note goes with the first line, where a throwing sink is caught
      so.on_line = [&o, note, first = true](std::string_view line) mutable {
        if (first) {
          first = false;
          o.on_line(note);
        }
        o.on_line(line);
      };
    else
      print_progress("{}", note);
  }

  SolveResult res = solve(searched, start, so);
  res.sol.cost = cost_in(inst.costs, res.sol.idxs);
  res.bound = given(res.bound);
  res.dual.lb = static_cast<float>(std::max(0.0, unit.given_bound(res.dual.lb)));
  for (float& m : res.dual.mults) m = static_cast<float>(static_cast<double>(m) * unit.unit);
  for (TracePoint& p : res.trace) {
    p.cost *= unit.unit;
    p.bound = given(p.bound);
  }
  return res;
}

#define CFT_INSTANTIATE(Row)                                                          \
  template SolveResult solve_in_cost_unit(BasicInstance<Row> const&, Solution const&, \
                                          SolveOptions const&);
CFT_FOR_EACH_ROW_TYPE(CFT_INSTANTIATE)
#undef CFT_INSTANTIATE

}  // namespace cft
