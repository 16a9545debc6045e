// RAIL reader: the column-line grammar under the module's rules, each column straight
// into the matrix. One pass, O(size). Checked by readers_test.cpp.

#include "cft/io/rail_reader.hpp"

#include <utility>

#include "cft/io/column_lines_rules.hpp"
#include "cft/io/grammar.hpp"
#include "cft/io/line_reader.hpp"

namespace cft {

Instance parse_rail_inst(std::string const& path) {
  LineReader reader(path);
  detail::ModuleColumnLines rules(reader, true);
  grammar::read_column_lines(rules);
  return std::move(rules.instance());
}

}  // namespace cft
