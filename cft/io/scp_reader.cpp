// SCP reader: the SCP grammar under the module's rules (a row's count alone on its line,
// its columns on the lines after), the rows turned into columns by a counting sort over
// the entries. One pass over the file, O(size + rows + columns). Checked by
// readers_test.cpp.

#include "cft/io/scp_reader.hpp"

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cft/io/grammar.hpp"
#include "cft/io/line_reader.hpp"

namespace cft {

namespace {

[[noreturn]] void not_scp(char const* what) {
  throw std::invalid_argument(std::string("Invalid ") + what + ": not a SCP instance?");
}

class ModuleScp {
 public:
  struct Size {
    RowIdx m;
    ColIdx n;
  };

  explicit ModuleScp(LineReader& reader) : reader_(reader) {}

  Size size_line() {
    auto const [m, n] = read_instance_size(reader_);
    size_ = {m, n};
    return size_;
  }
  void cost(std::int64_t /*j*/) {
    if (line_.empty()) line_ = reader_.next_line();
    inst_.costs.push_back(line_.parse<float>());
  }
  void begin_rows(Size size) {
    // A negative column count fails here with the container's std::length_error.
    col_counts_ = std::vector<std::size_t>(static_cast<std::size_t>(size.n));
  }
  std::int64_t row_count(std::int64_t /*r*/) {
    line_ = reader_.next_line();
    auto const count = line_.parse<ColIdx>();
    if (!line_.empty()) not_scp("file format");
    return count;
  }
  void row_columns(std::int64_t /*r*/, std::int64_t k) {
    // The cursor in a local, which the loop keeps in registers.
    TextCursor line = line_;
    ColIdx const n = size_.n;
    for (std::int64_t i = 0; i < k; ++i) {
      if (line.empty()) line = reader_.next_line();
      auto const j = line.parse<ColIdx>();
      if (j < 1 || j > n) not_scp("column index");
      entry_cols_.push_back(j - 1);
      ++col_counts_[static_cast<std::size_t>(j - 1)];
    }
    line_ = line;
  }
  void end_row(std::int64_t /*r*/) { row_ends_.push_back(entry_cols_.size()); }
  void after_rows() {
    columns_from_rows();
    // A negative row count fails here with the container's std::length_error.
    fill_rows_from_cols(inst_.cols, size_.m, inst_.rows);
  }

  Instance& instance() { return inst_; }

 private:
  LineReader& reader_;
  Size size_{};
  TextCursor line_;
  Instance inst_;
  std::vector<std::size_t> col_counts_;
  std::vector<ColIdx> entry_cols_;  // 0-based column of each entry, row after row
  std::vector<std::size_t> row_ends_;

  // The columns are turned into lists by a counting sort over the entries, which keeps
  // each column's rows in reading order, hence ascending.
  void columns_from_rows() {
    auto& cols = inst_.cols;
    cols.begs.resize(col_counts_.size() + 1);
    for (std::size_t j = 0; j < col_counts_.size(); ++j)
      cols.begs[j + 1] = cols.begs[j] + col_counts_[j];
    cols.idxs.resize(entry_cols_.size());
    std::vector<std::size_t>& next = col_counts_;  // reused as the next free slot of each column
    for (std::size_t j = 0; j < next.size(); ++j) next[j] = cols.begs[j];
    std::size_t e = 0;
    for (std::size_t r = 0; r < row_ends_.size(); ++r)
      for (; e < row_ends_[r]; ++e)
        cols.idxs[next[static_cast<std::size_t>(entry_cols_[e])]++] = static_cast<RowIdx>(r);
  }
};

}  // namespace

Instance parse_scp_inst(std::string const& path) {
  LineReader reader(path);
  ModuleScp rules(reader);
  grammar::read_scp(rules);
  return std::move(rules.instance());
}

}  // namespace cft
