// RAIL reader: one column line at a time straight into the matrix, plain row numbers in
// one scan and anything else through the checked rules. One pass, O(size). Checked by
// readers_test.cpp.

#include "cft/io/rail_reader.hpp"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "cft/io/line_reader.hpp"

namespace cft {

namespace {

[[noreturn]] void not_rail() {
  throw std::invalid_argument("Invalid file format: not a RAIL instance?");
}

// Appends the row numbers of one column line as 0-based rows when they are `count` plain
// numbers of at most five digits between 1 and `nrows`, as nearly every line is, in one
// scan. Otherwise it appends nothing and returns false, and the checked path decides.
bool append_plain_rows(TextCursor rest, RowIdx count, RowIdx nrows, std::vector<RowIdx>& idxs) {
  constexpr std::ptrdiff_t max_digits = 5;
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
    if (p == digits || (p != end && !is_blank(*p)) || r < 1 || r > nrows) {
      idxs.resize(start);
      return false;
    }
    idxs.push_back(static_cast<RowIdx>(r - 1));
  }
  if (static_cast<long>(idxs.size() - start) == count) return true;
  idxs.resize(start);
  return false;
}

// The rules in full: the fields are counted before any is converted, so a wrong count,
// a negative one included, is a format error whatever the fields hold.
void append_checked_rows(TextCursor rest, RowIdx count, RowIdx nrows,
                         std::vector<TextCursor>& tokens, std::vector<RowIdx>& idxs) {
  split_tokens(rest, tokens);
  if (static_cast<long>(tokens.size()) != count) not_rail();
  for (TextCursor& token : tokens) {
    int const r = token.parse<RowIdx>();
    // Row numbers count from 1; 0 or a negative number would address no row.
    if (r < 1 || r > nrows) not_rail();
    idxs.push_back(static_cast<RowIdx>(r - 1));
  }
}

}  // namespace

Instance parse_rail_inst(std::string const& path) {
  LineReader reader(path);
  auto const [nrows, ncols] = read_instance_size(reader);

  Instance inst;
  std::vector<TextCursor> tokens;
  for (ColIdx j = 0; j < ncols; ++j) {
    TextCursor line = reader.next_line();
    inst.costs.push_back(line.parse<float>());
    auto const count = line.parse<RowIdx>();
    if (!append_plain_rows(line, count, nrows, inst.cols.idxs))
      append_checked_rows(line, count, nrows, tokens, inst.cols.idxs);
    inst.cols.begs.push_back(inst.cols.idxs.size());
  }

  // A negative row count fails here with the container's std::length_error.
  fill_rows_from_cols(inst.cols, nrows, inst.rows);
  return inst;
}

}  // namespace cft
