#include "cft/io/rail_reader.hpp"

#include <stdexcept>
#include <vector>

#include "cft/io/line_reader.hpp"

namespace cft {

Instance parse_rail_inst(std::string const& path) {
  LineReader reader(path);
  auto const [nrows, ncols] = read_instance_size(reader);

  Instance inst;
  std::vector<TextCursor> tokens;
  for (ColIdx j = 0; j < ncols; ++j) {
    TextCursor line = reader.next_line();
    inst.costs.push_back(line.parse<float>());
    auto const count = line.parse<RowIdx>();
    // The row numbers are counted before any is converted: a wrong count, a negative
    // one included, is a format error whatever the numbers hold.
    split_tokens(line, tokens);
    if (static_cast<long>(tokens.size()) != count)
      throw std::invalid_argument("Invalid file format: not a RAIL instance?");
    for (TextCursor& token : tokens) {
      int const r = token.parse<RowIdx>();
      // Row numbers count from 1; 0 or a negative number would address no row.
      if (r < 1 || r > nrows)
        throw std::invalid_argument("Invalid file format: not a RAIL instance?");
      inst.cols.idxs.push_back(static_cast<RowIdx>(r - 1));
    }
    inst.cols.begs.push_back(inst.cols.idxs.size());
  }

  // A negative row count fails here with the container's std::length_error.
  fill_rows_from_cols(inst.cols, nrows, inst.rows);
  return inst;
}

}  // namespace cft
