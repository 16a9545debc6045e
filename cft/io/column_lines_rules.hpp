#pragma once
// The module's rules for the column-line formats, RAIL and CVRP, read by
// grammar::read_column_lines: numbers converted by the line cursor with its range checks
// and messages, every fault of the format "Invalid file format: not a RAIL instance?"
// (or CVRP), the rows kept as written, the text after the columns ignored (CVRP: its
// first line is the starting solution). O(size of the file).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cft/core/instance.hpp"
#include "cft/core/records.hpp"
#include "cft/io/grammar.hpp"
#include "cft/io/line_reader.hpp"

namespace cft::detail {

class ModuleColumnLines {
 public:
  struct Size {
    RowIdx m;
    ColIdx n;
  };
  struct Head {
    float cost;
    RowIdx count;  // RAIL: the rows the line declares
  };

  ModuleColumnLines(LineReader& reader, bool rail) : reader_(reader), rail_(rail) {}

  Size size_line() {
    auto const [m, n] = read_instance_size(reader_);
    nrows_ = m;
    return {m, n};
  }
  void begin_columns(Size /*size*/) {}
  TextCursor column_line(std::int64_t /*j*/) { return reader_.next_line(); }

  Head column_head(TextCursor& line, std::int64_t /*j*/) {
    auto const cost = line.parse<float>();
    inst_.costs.push_back(cost);
    if (rail_) return {cost, line.parse<RowIdx>()};
    if (line.parse<float>() < cost) not_this_format();
    return {cost, 0};
  }

  void column_rows(TextCursor& line, Head head, std::int64_t /*j*/) {
    if (rail_) {
      if (!append_plain_rows(line, head.count)) append_checked_rows(line, head.count);
    } else {
      while (!line.empty()) {
        auto const r = line.parse<RowIdx>();
        // A negative index would address no row.
        if (r < 0 || r >= nrows_) not_this_format();
        inst_.cols.idxs.push_back(r);
      }
    }
    inst_.cols.begs.push_back(inst_.cols.idxs.size());
  }

  void after_columns() {
    if (!rail_) {
      TextCursor line = reader_.next_line();
      while (!line.empty()) {
        auto const j = line.parse<ColIdx>();
        // The solution's cost is summed from the instance, so its columns must exist.
        if (j < 0 || static_cast<std::size_t>(j) >= inst_.costs.size()) not_this_format();
        sol_.idxs.push_back(j);
        sol_.cost += inst_.costs[static_cast<std::size_t>(j)];
      }
    }
    // A negative row count fails here with the container's std::length_error.
    fill_rows_from_cols(inst_.cols, nrows_, inst_.rows);
  }

  Instance& instance() { return inst_; }
  Solution& solution() { return sol_; }

 private:
  LineReader& reader_;
  bool rail_;
  RowIdx nrows_ = 0;
  Instance inst_;
  Solution sol_;
  std::vector<TextCursor> tokens_;

  [[noreturn]] void not_this_format() const {
    throw std::invalid_argument(rail_ ? "Invalid file format: not a RAIL instance?"
                                      : "Invalid file format: not a CVRP instance?");
  }

  // Appends the row numbers of a RAIL line as 0-based rows when they are `count` plain
  // numbers of at most five digits between 1 and m, as nearly every line is, in one
  // scan. Otherwise it appends nothing and returns false, and the checked path decides.
  bool append_plain_rows(TextCursor rest, RowIdx count) {
    constexpr std::ptrdiff_t max_digits = 5;
    auto& idxs = inst_.cols.idxs;
    std::size_t const start = idxs.size();
    std::string_view const text = rest.view();
    char const* p = text.data();
    char const* const end = p + text.size();
    while (true) {
      while (p != end && is_blank(*p)) ++p;
      if (p == end) break;
      char const* const digits = p;
      int r = 0;
      for (; p != end && static_cast<unsigned char>(*p - '0') < 10 && p - digits < max_digits; ++p)
        r = r * 10 + (*p - '0');
      if (p == digits || (p != end && !is_blank(*p)) || r < 1 || r > nrows_) {
        idxs.resize(start);
        return false;
      }
      idxs.push_back(static_cast<RowIdx>(r - 1));
    }
    if (static_cast<long>(idxs.size() - start) == count) return true;
    idxs.resize(start);
    return false;
  }

  // The RAIL rules in full: the fields are counted before any is converted, so a wrong
  // count, a negative one included, is a format error whatever the fields hold.
  void append_checked_rows(TextCursor rest, RowIdx count) {
    split_tokens(rest, tokens_);
    if (static_cast<long>(tokens_.size()) != count) not_this_format();
    for (TextCursor& token : tokens_) {
      int const r = token.parse<RowIdx>();
      // Row numbers count from 1; 0 or a negative number would address no row.
      if (r < 1 || r > nrows_) not_this_format();
      inst_.cols.idxs.push_back(static_cast<RowIdx>(r - 1));
    }
  }
};

}  // namespace cft::detail
