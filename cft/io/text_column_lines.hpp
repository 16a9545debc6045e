#pragma once
// The tool's readers of the column-line formats, RAIL and CVRP, and of SCP, over the
// grammars of grammar.hpp, and what inference needs to judge the SCP and CVRP readings
// of a text from its RAIL reading without reading the text again. O(size of the text)
// per reading.

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "cft/io/text_fields.hpp"
#include "cft/io/text_reader.hpp"

namespace cft::text {

// The most rows for which a column line reader keeps a mark per row to drop repeats.
constexpr std::int64_t max_marks = std::int64_t{1} << 24;

// What inference needs of a RAIL text to follow the SCP reader over the same fields
// without reading them again: which column lines' costs are not written as integers,
// and the rows as listed of the lines that list a row twice (the others list the
// instance's own rows, their count the declared one).
struct RailFields {
  static constexpr std::int64_t no_integer = std::numeric_limits<std::int64_t>::min();
  std::vector<std::int64_t> fraction_costs;  // the lines, ascending, whose cost is no integer
  // The lines, ascending, whose cost or count is no column of 1..n.
  std::vector<std::int64_t> bad_heads;
  std::unordered_map<std::int64_t, std::vector<std::int32_t>> listed_rows;
  bool lists_last_row = false;    // whether some column lists row m
  bool count_below_cost = false;  // whether some line lists fewer rows than its cost
};

// Reads RAIL or CVRP (`format`); a RAIL reading keeps what `fields_out` (when given)
// asks for, and then leaves the repeats of a text of more than max_marks rows in place.
TextInstance read_column_lines(Lines& lines, TextFormat format, RailFields* fields_out);

// Reads SCP.
TextInstance read_scp(Lines& lines);

// Whether the SCP reader takes the fields of a text that the RAIL reader took, decided
// from what the RAIL reader kept, in O(columns + rows) steps. Both read the same size
// line, and every field of a RAIL column line is a valid SCP cost, so the SCP reader's
// costs always pass; what remains is its walk over the rows: each row's count a
// non-negative integer, then that many columns, integers in 1..n, and no field left.
bool scp_takes_rail_fields(TextInstance const& rail, RailFields const& fields);

// Whether the CVRP reader takes the lines of a text that the RAIL reader took: it reads
// each line's count as the cost bound, which must not be below the cost, and its rows
// from 0, so the RAIL row m is beyond its last; the lines after the columns are blank,
// an empty line of starting columns.
bool cvrp_takes_rail_fields(RailFields const& fields);

}  // namespace cft::text
