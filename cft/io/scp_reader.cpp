// SCP reader: costs, then rows turned into columns by a counting sort over the entries.
// One pass over the file, O(size + rows + columns). Checked by readers_test.cpp.

#include "cft/io/scp_reader.hpp"

#include <stdexcept>
#include <vector>

#include "cft/io/line_reader.hpp"

namespace cft {

namespace {

// The columns are turned into lists by a counting sort over the entries, which keeps
// each column's rows in reading order, hence ascending.
SparseBinMat<RowIdx> columns_from_rows(std::vector<ColIdx> const& entry_cols,
                                       std::vector<std::size_t> const& row_ends,
                                       std::vector<std::size_t>& col_counts) {
  SparseBinMat<RowIdx> cols;
  cols.begs.resize(col_counts.size() + 1);
  for (std::size_t j = 0; j < col_counts.size(); ++j)
    cols.begs[j + 1] = cols.begs[j] + col_counts[j];
  cols.idxs.resize(entry_cols.size());
  std::vector<std::size_t>& next = col_counts;  // reused as the next free slot of each column
  for (std::size_t j = 0; j < next.size(); ++j) next[j] = cols.begs[j];
  std::size_t e = 0;
  for (std::size_t r = 0; r < row_ends.size(); ++r)
    for (; e < row_ends[r]; ++e)
      cols.idxs[next[static_cast<std::size_t>(entry_cols[e])]++] = static_cast<RowIdx>(r);
  return cols;
}

}  // namespace

Instance parse_scp_inst(std::string const& path) {
  LineReader reader(path);
  auto const [nrows, ncols] = read_instance_size(reader);

  Instance inst;
  TextCursor line;
  for (ColIdx j = 0; j < ncols; ++j) {
    if (line.empty()) line = reader.next_line();
    inst.costs.push_back(line.parse<float>());
  }

  // A negative column count fails here with the container's std::length_error.
  std::vector<std::size_t> col_counts(static_cast<std::size_t>(ncols));
  std::vector<ColIdx> entry_cols;  // 0-based column of each entry, row after row
  std::vector<std::size_t> row_ends;
  for (int r = 0; r < nrows; ++r) {
    line = reader.next_line();
    auto const count = line.parse<ColIdx>();
    if (!line.empty()) throw std::invalid_argument("Invalid file format: not a SCP instance?");
    for (ColIdx k = 0; k < count; ++k) {
      if (line.empty()) line = reader.next_line();
      auto const j = line.parse<ColIdx>();
      if (j < 1 || j > ncols)
        throw std::invalid_argument("Invalid column index: not a SCP instance?");
      entry_cols.push_back(j - 1);
      ++col_counts[static_cast<std::size_t>(j - 1)];
    }
    row_ends.push_back(entry_cols.size());
  }

  inst.cols = columns_from_rows(entry_cols, row_ends, col_counts);
  // A negative row count fails here with the container's std::length_error.
  fill_rows_from_cols(inst.cols, nrows, inst.rows);
  return inst;
}

}  // namespace cft
