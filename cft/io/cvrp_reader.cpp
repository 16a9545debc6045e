// CVRP reader: column lines with a cost bound, then the starting solution and its cost.
// One pass, O(size). Checked by readers_test.cpp.

#include "cft/io/cvrp_reader.hpp"

#include <stdexcept>

#include "cft/io/line_reader.hpp"

namespace cft {

std::pair<Instance, Solution> parse_cvrp_inst(std::string const& path) {
  LineReader reader(path);
  auto const [nrows, ncols] = read_instance_size(reader);

  Instance inst;
  for (ColIdx j = 0; j < ncols; ++j) {
    TextCursor line = reader.next_line();
    auto const cost = line.parse<float>();
    inst.costs.push_back(cost);
    if (line.parse<float>() < cost)
      throw std::invalid_argument("Invalid file format: not a CVRP instance?");
    while (!line.empty()) {
      auto const r = line.parse<RowIdx>();
      // A negative index would address no row.
      if (r < 0 || r >= nrows)
        throw std::invalid_argument("Invalid file format: not a CVRP instance?");
      inst.cols.idxs.push_back(r);
    }
    inst.cols.begs.push_back(inst.cols.idxs.size());
  }

  Solution sol;
  TextCursor line = reader.next_line();
  while (!line.empty()) {
    auto const j = line.parse<ColIdx>();
    // The solution's cost is summed from the instance, so its columns must exist.
    if (j < 0 || static_cast<std::size_t>(j) >= inst.costs.size())
      throw std::invalid_argument("Invalid file format: not a CVRP instance?");
    sol.idxs.push_back(j);
    sol.cost += inst.costs[static_cast<std::size_t>(j)];
  }

  // A negative row count fails here with the container's std::length_error.
  fill_rows_from_cols(inst.cols, nrows, inst.rows);
  return {std::move(inst), std::move(sol)};
}

}  // namespace cft
