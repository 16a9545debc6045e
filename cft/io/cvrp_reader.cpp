// CVRP reader: the column-line grammar under the module's rules, then the starting
// solution and its cost. One pass, O(size). Checked by readers_test.cpp.

#include "cft/io/cvrp_reader.hpp"

#include <utility>

#include "cft/io/column_lines_rules.hpp"
#include "cft/io/grammar.hpp"
#include "cft/io/line_reader.hpp"

namespace cft {

std::pair<Instance, Solution> parse_cvrp_inst(std::string const& path) {
  LineReader reader(path);
  detail::ModuleColumnLines rules(reader, false);
  grammar::read_column_lines(rules);
  return {std::move(rules.instance()), std::move(rules.solution())};
}

}  // namespace cft
