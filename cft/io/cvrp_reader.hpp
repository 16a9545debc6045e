#pragma once
// Reads an instance in the CVRP format: the size line, one line per column with its
// cost, a bound not below the cost and its 0-based rows, then a line with a starting
// solution. One pass over the file, O(size). Checked by readers_test.cpp.

#include <string>
#include <utility>

#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// Reads the CVRP file at `path`: the instance with its row lists and the solution it holds.
std::pair<Instance, Solution> parse_cvrp_inst(std::string const& path);

}  // namespace cft
