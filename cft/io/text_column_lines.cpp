// The tool's readers of RAIL, CVRP and SCP (text_column_lines.hpp): every field checked,
// every fault reported at its line, a repeated row or column kept once, and, for
// inference, the SCP and CVRP readers followed over a RAIL reading's fields. O(size of
// the text) per reading.

#include "cft/io/text_column_lines.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "cft/io/grammar.hpp"
#include "cft/io/line_reader.hpp"

namespace cft::text {

namespace {

using Kind = TextReadError::Kind;

// The first line: the numbers of rows and columns, which must fit the text's size
// before anything is sized by them. Fields are parted by a blank or a line feed, so a
// text of B bytes holds at most (B + 1) / 2 fields: no more rows can be covered, each
// covered row needing a field of its own (a row that no column covers is refused
// anyway), and no more columns can be written than (B + 1) / `column_bytes`, the least a
// column takes with what parts it from the next.
std::pair<std::int64_t, std::int64_t> read_size_line(Lines& lines, std::int64_t column_bytes) {
  std::string_view line;
  bool const any = lines.next(line);
  std::array<std::string_view, 2> fields;
  if (any && line.substr(0, 3) == "\xef\xbb\xbf")
    refuse(1, "the file starts with a UTF-8 byte-order mark; save it without one");
  Fields f(any ? line : std::string_view{});
  std::int64_t count = 0;
  for (std::string_view field; f.next(field); ++count)
    if (count < 2) fields[static_cast<std::size_t>(count)] = field;
  if (count != 2) {
    if (!any || (count == 0 && lines.rest_is_blank()))
      refuse(1, "the file is empty; the first line must hold the numbers of rows and columns");
    if (count == 0)
      refuse(1, "the first line is blank; it must hold the numbers of rows and columns");
    if (count > 2)
      refuse(1, fmt::format("the first line holds {} fields; it must hold only the numbers of "
                            "rows and columns, on a line of their own",
                            count));
    refuse(1, "the first line must hold the numbers of rows and columns");
  }
  std::int64_t const m = integer(fields[0], 1, "size");
  std::int64_t const n = integer(fields[1], 1, "size");
  if (m < 0 || n < 0)
    refuse(1, fmt::format("the numbers of rows and columns cannot be negative ({} {})", m, n));
  if ((m > 0 || n > 0) && lines.rest_is_blank())
    refuse(1, fmt::format("the file holds only its first line, which declares {} rows and {} "
                          "columns",
                          m, n));
  if (m > max_text_rows) {
    TextReadError error(Kind::too_many_rows, 1, "too many rows");
    error.rows = m;
    throw error;
  }
  auto const bytes = static_cast<std::int64_t>(lines.whole_bytes());
  if (std::int64_t const most = (bytes + 1) / 2; m > most)
    refuse(1, fmt::format("declares {} rows but a file of {} bytes can cover at most {}", m, bytes,
                          most));
  if (std::int64_t const most = (bytes + 1) / column_bytes; n > most)
    refuse(1, fmt::format("declares {} columns but a file of {} bytes can hold at most {}", n,
                          bytes, most));
  return {m, n};
}

// Room for `count` items, but never more than the text could describe.
template <typename T>
void reserve(std::vector<T>& v, std::int64_t count, std::size_t text_bytes) {
  v.reserve(std::min(static_cast<std::size_t>(count), text_bytes / 2 + 1));
}

// Appends the fields of `rest` as 0-based rows when each is a plain number of at most
// nine digits in low..high, as nearly every field is, in one scan, leaving out a row
// that `seen` (when given) already marks for column `j` and counting each row kept in
// `counts` (when given); otherwise appends, marks and counts nothing and returns -1,
// and the checked path decides. Returns the count of fields.
std::int64_t append_plain_rows(std::string_view rest, std::int64_t low, std::int64_t high,
                               std::int64_t* seen, std::int64_t* counts, std::int64_t j,
                               std::vector<std::int32_t>& idxs) {
  constexpr std::ptrdiff_t max_digits = 9;
  std::size_t const start = idxs.size();
  std::int64_t listed = 0;
  char const* p = rest.data();
  char const* const end = p + rest.size();
  while (true) {
    while (p != end && is_blank(*p)) ++p;
    if (p == end) break;
    char const* const digits = p;
    // Unsigned, so that a run of more digits than a number takes wraps harmlessly before
    // its length refuses it.
    std::uint64_t value = 0;
    for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p)
      value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    auto const r = static_cast<std::int64_t>(value);
    if (p == digits || p - digits > max_digits || (p != end && !is_blank(*p)) || r < low ||
        r > high) {
      // The rows kept so far lose their marks, which would otherwise make the checked
      // path take them for repeats.
      for (std::size_t k = start; k < idxs.size(); ++k) {
        auto const kept = static_cast<std::size_t>(idxs[k]);
        if (seen != nullptr) seen[kept] = -1;
        if (counts != nullptr) --counts[kept];
      }
      idxs.resize(start);
      return -1;
    }
    ++listed;
    auto const row = static_cast<std::int32_t>(r - low);
    if (seen != nullptr) {
      if (seen[row] == j) continue;
      seen[row] = j;
    }
    if (counts != nullptr) ++counts[row];
    idxs.push_back(row);
  }
  return listed;
}

// True for a field that Python's int() takes: an optional sign, then decimal digits.
bool is_integer_text(std::string_view field) {
  std::size_t i = !field.empty() && (field[0] == '+' || field[0] == '-') ? 1 : 0;
  if (i == field.size()) return false;
  for (; i < field.size(); ++i)
    if (static_cast<unsigned char>(field[i] - '0') > 9) return false;
  return true;
}

// The count of rows that line j of a RAIL reading lists, repeats included.
std::int64_t listed_count(TextInstance const& rail, RailFields const& fields, std::int64_t j) {
  if (!fields.listed_rows.empty())
    if (auto const it = fields.listed_rows.find(j); it != fields.listed_rows.end())
      return static_cast<std::int64_t>(it->second.size());
  auto const u = static_cast<std::size_t>(j);
  return rail.begs[u + 1] - rail.begs[u];
}

// The tool's rules for the column-line formats, RAIL (second number the row count, rows
// from 1) and CVRP (second number a bound not below the cost, rows from 0, then a line
// of starting columns): every field checked, a row listed twice in a column kept once,
// nothing but blank lines after the columns.
class ToolColumnLines {
 public:
  struct Size {
    std::int64_t m;
    std::int64_t n;
  };
  struct Line {
    Fields fields;
    std::int64_t at = 0;
  };
  struct Head {
    double cost;
    std::int64_t declared;  // RAIL: the rows the line declares
    std::string_view cost_field;
    bool whole_cost;  // the cost is written as plain digits
  };

  ToolColumnLines(Lines& lines, TextFormat format, RailFields* fields_out)
      : lines_(lines), rail_(format == TextFormat::rail), fields_out_(fields_out) {
    out_.format = format;
    out_.row_base = rail_ ? 1 : 0;
  }

  Size size_line() {
    // A column line holds two fields and a blank at least, and a line feed but the last.
    auto const [m, n] = read_size_line(lines_, 4);
    return {m, n};
  }

  void begin_columns(Size size) {
    m_ = size.m;
    n_ = size.n;
    out_.nrows = m_;
    reserve(out_.costs, n_, lines_.bytes());
    reserve(out_.begs, n_ + 1, lines_.bytes());
    // Every row takes at least two bytes: its digit and a blank.
    out_.idxs.reserve(lines_.bytes() / 2 + 1);
    // One mark per row, the last column that listed it; for a text of very many rows the
    // repeats are dropped afterwards instead.
    marks_.assign(static_cast<std::size_t>(m_ <= max_marks ? m_ : 0), -1);
    seen_ = m_ <= max_marks ? marks_.data() : nullptr;
    // With the marks, each row's count of columns comes for free.
    out_.row_counts.assign(marks_.size(), 0);
    counts_ = seen_ != nullptr ? out_.row_counts.data() : nullptr;
    low_ = rail_ ? 1 : 0;
    high_ = rail_ ? m_ : m_ - 1;
  }

  Line column_line(std::int64_t j) {
    std::string_view line;
    if (!lines_.next(line))
      refuse(lines_.end_line(), fmt::format("the file ends after {} of {} columns", j, n_));
    return {Fields(line), lines_.number()};
  }

  Head column_head(Line& line, std::int64_t /*j*/) {
    std::string_view cost_field;
    std::string_view second;
    if (!line.fields.next(cost_field) || !line.fields.next(second))
      refuse(line.at, rail_ ? "a column line needs a cost and a count of rows"
                            : "a column line needs a cost and a cost bound");
    // Nearly every cost and count is a plain integer, which needs no further check.
    std::int64_t const whole = plain_digits(cost_field);
    double const cost =
        whole >= 0 ? static_cast<double>(whole) : number(cost_field, line.at, "cost");
    std::int64_t declared = 0;
    if (rail_) {
      declared = plain_digits(second);
      if (declared < 0) declared = integer(second, line.at, "row count");
    } else {
      double const bound = number(second, line.at, "cost bound");
      if (bound < cost)
        refuse(line.at, fmt::format("the cost bound {} is below the cost {}", float_repr(bound),
                                    float_repr(cost)));
    }
    if (whole < 0) check_cost(cost, line.at);
    return {cost, declared, cost_field, whole >= 0};
  }

  void column_rows(Line& line, Head const& head, std::int64_t j) {
    std::int64_t const at = line.at;
    Fields& fields = line.fields;
    auto const start = static_cast<std::int64_t>(out_.idxs.size());
    std::int64_t listed =
        append_plain_rows(fields.rest(), low_, high_, seen_, counts_, j, out_.idxs);
    if (listed < 0) {
      listed = 0;
      for (std::string_view field; fields.next(field); ++listed) {
        std::int64_t r = 0;
        if (to_int(field, r) != Conversion::ok || r < low_ || r > high_) {
          // A wrong count of rows is the line's first fault, whatever the fields hold.
          std::int64_t const total = listed + 1 + fields.count_rest();
          if (rail_ && total != head.declared)
            refuse(at,
                   fmt::format("the column declares {} rows but lists {}", head.declared, total));
          integer_in(field, at, "row", low_, high_);
        }
        out_.idxs.push_back(static_cast<std::int32_t>(r - low_));
      }
      if (seen_ != nullptr) {
        // The checked path keeps every field; drop the repeats of this line here.
        auto const first = out_.idxs.begin() + start;
        if (fields_out_ != nullptr) listed_rows_.assign(first, out_.idxs.end());
        auto kept = first;
        for (auto it = first; it != out_.idxs.end(); ++it)
          if (seen_[*it] != j) {
            seen_[*it] = j;
            ++counts_[*it];
            *kept++ = *it;
          }
        out_.idxs.erase(kept, out_.idxs.end());
      }
    }
    if (rail_ && listed != head.declared)
      refuse(at, fmt::format("the column declares {} rows but lists {}", head.declared, listed));
    if (fields_out_ != nullptr) keep_fields(fields, head, j, start, listed);
    out_.begs.push_back(static_cast<std::int64_t>(out_.idxs.size()));
    out_.costs.push_back(head.cost);
  }

  void after_columns() {
    if (seen_ == nullptr && fields_out_ == nullptr) drop_repeats(out_.begs, out_.idxs, m_);
    if (fields_out_ != nullptr && m_ > 0) {
      auto const last = static_cast<std::int32_t>(m_ - 1);
      fields_out_->lists_last_row =
          seen_ != nullptr ? seen_[last] != -1
                           : std::find(out_.idxs.begin(), out_.idxs.end(), last) != out_.idxs.end();
    }
    out_.has_init = !rail_;  // a missing line of starting columns holds none
    std::string_view line;
    if (!rail_ && lines_.next(line)) {
      out_.init_line = lines_.number();
      Fields fields(line);
      for (std::string_view field; fields.next(field);)
        out_.init.push_back(integer_in(field, lines_.number(), "starting column", 0, n_ - 1));
    }
    while (lines_.next(line)) {
      Fields fields(line);
      if (std::string_view field; fields.next(field))
        refuse(lines_.number(), rail_ ? fmt::format("unexpected text after the {} columns", n_)
                                      : "unexpected text after the line of starting columns");
    }
  }

  TextInstance& result() { return out_; }

 private:
  Lines& lines_;
  bool rail_;
  RailFields* fields_out_;
  TextInstance out_;
  std::int64_t m_ = 0;
  std::int64_t n_ = 0;
  std::int64_t low_ = 0;
  std::int64_t high_ = 0;
  std::vector<std::int64_t> marks_;
  std::int64_t* seen_ = nullptr;
  std::int64_t* counts_ = nullptr;
  std::vector<std::int32_t> listed_rows_;

  // What inference keeps of line j: whether its cost is no integer, and its rows as
  // listed when the line lists a row twice.
  void keep_fields(Fields const& fields, Head const& head, std::int64_t j, std::int64_t start,
                   std::int64_t listed) {
    bool const fraction = !head.whole_cost && !is_integer_text(head.cost_field);
    if (fraction) fields_out_->fraction_costs.push_back(j);
    if (fraction || !(head.cost >= 1 && head.cost <= static_cast<double>(n_)) || listed < 1 ||
        listed > n_)
      fields_out_->bad_heads.push_back(j);
    if (static_cast<double>(listed) < head.cost) fields_out_->count_below_cost = true;
    if (seen_ != nullptr && static_cast<std::int64_t>(out_.idxs.size()) - start != listed) {
      if (listed_rows_.empty()) {
        // The plain scan dropped the repeats: read the line's rows again as listed.
        Fields again(fields.rest());
        listed_rows_.clear();
        append_plain_rows(again.rest(), low_, high_, nullptr, nullptr, j, listed_rows_);
      }
      fields_out_->listed_rows.emplace(j, std::move(listed_rows_));
    }
    listed_rows_.clear();
  }
};

// The SCP reader's walk over the rows of a text that the RAIL reader took, followed on
// the RAIL reader's fields: the body's fields (after the size line) numbered from its
// first, each found at its line and place without reading the text again.
class ScpWalkOverRail {
 public:
  ScpWalkOverRail(TextInstance const& rail, RailFields const& fields)
      : rail_(rail),
        fields_(fields),
        m_(rail.nrows),
        n_(static_cast<std::int64_t>(rail.costs.size())),
        total_(body_fields(rail, fields)),
        as_kept_(fields.listed_rows.empty()) {}

  // Whether the walk reads the n costs, then m rows, and ends at the body's last field.
  bool takes() {
    if (total_ < n_) return false;  // the text ends within the costs
    std::int64_t at = n_;           // the next field, counted from the body's first
    for (std::int64_t r = 0; r < m_; ++r)
      if (!row_at(at)) return false;
    return at == total_;
  }

 private:
  TextInstance const& rail_;
  RailFields const& fields_;
  std::int64_t m_;
  std::int64_t n_;
  std::int64_t total_;
  // When no line lists a row twice, start_of(j) is 2 j + begs[j], read off without the
  // vector.
  bool as_kept_;
  // The body's fields: line j (0-based, after the size line) starts at field start_[j],
  // known only as far as the walk has come.
  std::vector<std::int64_t> start_{0};

  // All the body's fields: two per line and the rows each lists, repeats included.
  static std::int64_t body_fields(TextInstance const& rail, RailFields const& fields) {
    std::int64_t total = 2 * static_cast<std::int64_t>(rail.costs.size()) +
                         static_cast<std::int64_t>(rail.idxs.size());
    for (auto const& [j, rows] : fields.listed_rows) {
      auto const u = static_cast<std::size_t>(j);
      total += static_cast<std::int64_t>(rows.size()) - (rail.begs[u + 1] - rail.begs[u]);
    }
    return total;
  }

  [[nodiscard]] std::int64_t start_of(std::int64_t j) const {
    auto const u = static_cast<std::size_t>(j);
    return as_kept_ ? 2 * j + rail_.begs[u] : start_[u];
  }

  // The line that holds `field`.
  std::int64_t line_of(std::int64_t field) {
    if (as_kept_) {
      // The last line that starts at or before `field` (n past the body).
      std::int64_t low = 0;
      std::int64_t high = n_ + 1;  // start_of(low) <= field < start_of(high), as if past n
      while (high - low > 1) {
        std::int64_t const mid = low + (high - low) / 2;
        if (start_of(mid) <= field)
          low = mid;
        else
          high = mid;
      }
      return low;
    }
    while (start_.back() <= field && static_cast<std::int64_t>(start_.size()) <= n_) {
      auto const j = static_cast<std::int64_t>(start_.size()) - 1;
      start_.push_back(start_.back() + 2 + listed_count(rail_, fields_, j));
    }
    return static_cast<std::int64_t>(std::upper_bound(start_.begin(), start_.end(), field) -
                                     start_.begin()) -
           1;
  }

  // A line's count of rows, read off the field offsets of a line the walk has reached.
  [[nodiscard]] std::int64_t count(std::int64_t j) const {
    return start_of(j + 1) - start_of(j) - 2;
  }
  [[nodiscard]] std::int64_t width(std::int64_t j) const { return count(j) + 2; }

  [[nodiscard]] bool is_fraction(std::int64_t j) const {
    return !fields_.fraction_costs.empty() &&
           std::binary_search(fields_.fraction_costs.begin(), fields_.fraction_costs.end(), j);
  }

  // The integer field i of line j is written as, or no_integer.
  [[nodiscard]] std::int64_t value(std::int64_t j, std::int64_t i) const {
    if (i == 0) {
      auto const u = static_cast<std::size_t>(j);
      if (is_fraction(j)) return RailFields::no_integer;
      // Beyond 2^53 the double is not the integer written, but any such value is past
      // every bound it meets here (n columns, the fields left).
      constexpr double big = 1e18;
      return rail_.costs[u] < big ? static_cast<std::int64_t>(rail_.costs[u])
                                  : static_cast<std::int64_t>(big);
    }
    if (i == 1) return count(j);
    if (auto const it = fields_.listed_rows.find(j); it != fields_.listed_rows.end())
      return std::int64_t{it->second[static_cast<std::size_t>(i - 2)]} + 1;
    auto const k = static_cast<std::size_t>(rail_.begs[static_cast<std::size_t>(j)] + i - 2);
    return std::int64_t{rail_.idxs[k]} + 1;
  }

  // Whether fields from..to of line j are valid columns, integers in 1..n. With m <= n
  // every row field is one, so a line's fields all are when its cost and count are:
  // counting the lines whose are not judges a run of whole lines at once.
  [[nodiscard]] bool fields_ok(std::int64_t j, std::int64_t from, std::int64_t to) const {
    for (std::int64_t i = from; i < to; ++i) {
      if (i >= 2 && m_ <= n_) break;
      std::int64_t const v = value(j, i);
      if (v == RailFields::no_integer || v < 1 || v > n_) return false;
    }
    return true;
  }

  // The lines before line j whose cost or count is no valid column, those for which
  // fields_ok(k, 0, 2) fails, as the RAIL reader noted them (an integral cost is a valid
  // column when within 1..n as a double: the integer written below 2^53, else past n).
  [[nodiscard]] std::int64_t bad_lines_before(std::int64_t j) const {
    return std::lower_bound(fields_.bad_heads.begin(), fields_.bad_heads.end(), j) -
           fields_.bad_heads.begin();
  }

  // One row: its count at field `at`, then that many columns; `at` moves past them.
  // False when the SCP reader refuses them.
  bool row_at(std::int64_t& at) {
    if (at >= total_) return false;
    std::int64_t const here = line_of(at);
    std::int64_t const k = value(here, at - start_of(here));
    if (k == RailFields::no_integer || k < 0 || k > total_ - at - 1) return false;
    // The columns: fields at+1 .. at+k, from line j0 to line j1.
    std::int64_t const first = at + 1;
    std::int64_t const last = at + 1 + k;
    at = last;
    if (first == last) return true;
    std::int64_t const j0 = line_of(first);
    std::int64_t const j1 = line_of(last - 1);
    auto const s0 = start_of(j0);
    auto const s1 = start_of(j1);
    if (j0 == j1) return fields_ok(j0, first - s0, last - s0);
    if (!fields_ok(j0, first - s0, width(j0)) || !fields_ok(j1, 0, last - s1)) return false;
    if (m_ <= n_) return bad_lines_before(j1) == bad_lines_before(j0 + 1);
    for (std::int64_t line = j0 + 1; line < j1; ++line)
      if (!fields_ok(line, 0, width(line))) return false;
    return true;
  }
};

// The tool's rules for SCP: the fields read as one stream across the lines (a row's
// count and its columns may share a line), every field checked, a column listed twice
// in a row kept once, nothing after the last row.
class ToolScp {
 public:
  struct Size {
    std::int64_t m;
    std::int64_t n;
  };

  explicit ToolScp(Lines& lines) : lines_(lines), stream_(lines) {
    out_.format = TextFormat::scp;
    out_.row_base = 1;
  }

  Size size_line() {
    auto const [m, n] = read_size_line(lines_, 2);  // a cost and what parts it from the next
    m_ = m;
    n_ = n;
    out_.nrows = m;
    reserve(out_.costs, n, lines_.bytes());
    reserve(out_.cost_lines, n, lines_.bytes());
    return {m, n};
  }

  void cost(std::int64_t /*j*/) {
    std::string_view field;
    if (!stream_.next(field))
      refuse(stream_.end_line(), fmt::format("the file ends within the {} costs", n_));
    double const cost = number(field, stream_.line(), "cost");
    check_cost(cost, stream_.line());
    out_.costs.push_back(cost);
    out_.cost_lines.push_back(stream_.line());
  }

  void begin_rows(Size /*size*/) {
    entry_cols_.reserve(lines_.bytes() / 2 + 1);  // a column and a blank at least each
    reserve(row_ends_, m_ + 1, lines_.bytes());
  }

  std::int64_t row_count(std::int64_t r) {
    std::string_view field;
    if (!stream_.next(field))
      refuse(stream_.end_line(), fmt::format("the file ends after {} of {} rows", r, m_));
    count_line_ = stream_.line();
    std::int64_t k = plain_digits(field);
    if (k < 0) k = integer(field, count_line_, "row count");
    if (k < 0) refuse(count_line_, fmt::format("row {} declares {} columns", r + 1, k));
    return k;
  }

  void row_columns(std::int64_t r, std::int64_t k) {
    // The stream in a local, which the loop keeps in registers.
    FieldStream stream(stream_);
    for (std::int64_t i = 0; i < k; ++i) {
      std::string_view field;
      if (!stream.next(field))
        refuse(count_line_,
               fmt::format("row {} declares {} columns but the file holds only {} more numbers",
                           r + 1, k, i));
      std::int64_t c = plain_digits(field);
      if (c < 1 || c > n_) c = integer_in(field, stream.line(), "column", 1, n_);
      entry_cols_.push_back(static_cast<std::int32_t>(c - 1));
    }
    stream_.resume(stream);
  }

  void end_row(std::int64_t /*r*/) {
    row_ends_.push_back(static_cast<std::int64_t>(entry_cols_.size()));
  }

  void after_rows() {
    if (std::string_view field; stream_.next(field))
      refuse(stream_.line(), fmt::format("unexpected text after the {} rows", m_));
    drop_repeats(row_ends_, entry_cols_, n_);  // a column listed twice in a row

    // Columns from rows by a counting sort, which keeps each column's rows ascending.
    out_.begs.assign(static_cast<std::size_t>(n_) + 1, 0);
    for (std::int32_t const j : entry_cols_) ++out_.begs[static_cast<std::size_t>(j) + 1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(n_); ++j) out_.begs[j + 1] += out_.begs[j];
    std::vector<std::int64_t> next(out_.begs.begin(), out_.begs.end() - 1);
    out_.idxs.resize(entry_cols_.size());
    std::size_t e = 0;
    for (std::size_t r = 0; r + 1 < row_ends_.size(); ++r)
      for (; e < static_cast<std::size_t>(row_ends_[r + 1]); ++e)
        out_.idxs[static_cast<std::size_t>(next[static_cast<std::size_t>(entry_cols_[e])]++)] =
            static_cast<std::int32_t>(r);
    // The rows as read are the instance's row lists once ordered: kept for whoever builds
    // them, which then needs no transpose of the columns.
    out_.row_begs = std::move(row_ends_);
    out_.row_cols = std::move(entry_cols_);
  }

  TextInstance& result() { return out_; }

 private:
  Lines& lines_;
  FieldStream stream_;
  TextInstance out_;
  std::int64_t m_ = 0;
  std::int64_t n_ = 0;
  std::int64_t count_line_ = 0;           // the line of the row count last read
  std::vector<std::int32_t> entry_cols_;  // the 0-based column of each entry, row by row
  std::vector<std::int64_t> row_ends_{0};
};

}  // namespace

TextInstance read_column_lines(Lines& lines, TextFormat format, RailFields* fields_out) {
  ToolColumnLines rules(lines, format, fields_out);
  grammar::read_column_lines(rules);
  return std::move(rules.result());
}

TextInstance read_scp(Lines& lines) {
  ToolScp rules(lines);
  grammar::read_scp(rules);
  return std::move(rules.result());
}

bool scp_takes_rail_fields(TextInstance const& rail, RailFields const& fields) {
  return ScpWalkOverRail(rail, fields).takes();
}

bool cvrp_takes_rail_fields(RailFields const& fields) {
  return !fields.count_below_cost && !fields.lists_last_row;
}

}  // namespace cft::text
