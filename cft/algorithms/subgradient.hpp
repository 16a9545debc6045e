#pragma once
// Lagrangian primitives shared by the subgradient and heuristic phases: reduced costs
// and the Lagrangian solution and bound of a multiplier vector, the coverage norm and
// the clamped multiplier step. ThreePhase::subgradient is defined in subgradient.cpp.

#include <cstdint>
#include <vector>

#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// Multipliers are kept in [0, max_mult] by every step, so sums over rows stay finite.
constexpr float max_mult = 1e6F;
/// A coverage norm below this means that the counted columns cover every row exactly
/// once: the Lagrangian solution is a cover and its bound cannot be improved.
constexpr float exact_cover_norm = 0.999F;

/// What a subgradient phase leaves for the heuristic phase.
struct SubgradientResult {
  float real_lb = 0.0F;    ///< best bound of the whole instance found by pricing
  float step_size = 0.0F;  ///< final step-size factor
};

/// Returns c_j minus the multipliers of column j's rows, subtracted in list order.
template <RowIndex Row>
inline float reduced_cost(BasicInstance<Row> const& inst, std::size_t j,
                          std::vector<float> const& mult) {
  float r = inst.costs[j];
  for (Row i : inst.cols[j]) r -= mult[static_cast<std::size_t>(i)];
  return r;
}

/// Writes the reduced costs of columns [first, last) of `inst` under `mult` to the same
/// places of `out` (which has a place for every column), each exactly as reduced_cost
/// computes it; two columns at a time, so that their chains of subtractions overlap.
template <RowIndex Row>
void reduced_costs_of(BasicInstance<Row> const& inst, std::vector<float> const& mult,
                      std::vector<float>& out, std::size_t first, std::size_t last);

/// Writes every reduced cost of `inst` under `mult` to `out` (resized), as reduced_costs_of.
template <RowIndex Row>
void reduced_costs_into(BasicInstance<Row> const& inst, std::vector<float> const& mult,
                        std::vector<float>& out);

/// Writes the reduced costs of `inst` under `lagr_mult` into `lagr_costs` and appends
/// every column of negative reduced cost to `lagr_sol`, adding its reduced cost to the cost.
template <RowIndex Row>
void compute_lagr_sol(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                      std::vector<float>& lagr_costs, Solution& lagr_sol);

/// Sets `lagr_sol` to the Lagrangian solution of `inst` under `lagr_mult` and its bound.
template <RowIndex Row>
void compute_lagr_bound(BasicInstance<Row> const& inst, std::vector<float> const& lagr_mult,
                        std::vector<float>& lagr_costs, Solution& lagr_sol);

/// Returns the sum over rows of (1 - coverage)^2, summed exactly in 64 bits.
float coverage_norm(std::vector<std::uint32_t> const& row_coverage);

/// Moves each multiplier by t * (1 - coverage) in one fused multiply-add, into [0, max_mult].
void step_multipliers(std::vector<float>& lagr_mult, std::vector<std::uint32_t> const& row_coverage,
                      float t);

}  // namespace cft
