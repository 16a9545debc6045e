// MPS reader: the MPS grammar under the module's rules, which take any linear program's
// structure: the ROWS section into a name map, the COLUMNS section into the matrix in
// place, the sections after it unread. One pass, one hash lookup per entry. Checked by
// readers_test.cpp.

#include "cft/io/mps_reader.hpp"

#include <cfloat>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cft/io/grammar.hpp"
#include "cft/io/line_reader.hpp"

namespace cft {

namespace {

using grammar::MpsSection;

// The header, if any, must be one of the first lines.
constexpr int max_header_line = 11;
// At most as many constraint rows as RowIdx counts: 32767 with 16-bit rows.
constexpr int max_rows = std::numeric_limits<RowIdx>::max();
// The cost of a column without an objective entry.
constexpr float missing_cost = FLT_MAX;

[[noreturn]] void not_mps() {
  throw std::invalid_argument("Invalid file format: not a MPS instance?");
}

// Looks names up by view, without building a string per entry.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using RowMap = std::unordered_map<std::string, RowIdx, NameHash, std::equal_to<>>;

bool starts_number(std::string_view field) {
  return field.front() == '-' || (field.front() >= '0' && field.front() <= '9');
}

// ROWS must open within the first lines; "N" names the objective (the last one counts),
// "G", "E" and "L" number the constraint rows in file order, other lines are skipped.
// COLUMNS follows ROWS, and any of RHS, RANGES, BOUNDS and ENDATA ends the reading: a
// file need not have right-hand sides, and what comes after is not the structure's.
class ModuleMps {
 public:
  using Line = TextCursor;

  explicit ModuleMps(LineReader& reader) : reader_(reader) {}

  // Each section goes on until a given header line; a file that ends first is cut short.
  bool next_line(TextCursor& line, MpsSection /*open*/) {
    line = reader_.next_line();
    if (reader_.at_end()) not_mps();
    return true;
  }

  bool header(TextCursor const& line, MpsSection& open) {
    std::string_view const text = line.view();
    switch (open) {
      case MpsSection::none:
        if (text != "ROWS") return false;
        open = MpsSection::rows;
        return true;
      case MpsSection::rows:
        if (text != "COLUMNS") return false;
        open = MpsSection::columns;
        inst_.cols.begs.clear();
        return true;
      default:
        if (text != "RHS" && text != "RANGES" && text != "BOUNDS" && text != "ENDATA") return false;
        open = MpsSection::endata;
        return true;
    }
  }

  void before_rows(TextCursor const& /*line*/, MpsSection /*open*/) {
    if (++header_lines_ == max_header_line) not_mps();
  }

  void row_line(TextCursor const& line) {
    split_tokens(line, tokens_);
    if (tokens_.empty()) return;
    std::string_view const type = tokens_[0].view();
    bool const objective = type == "N";
    if (!objective && type != "G" && type != "E" && type != "L") return;
    if (tokens_.size() < 2) not_mps();
    std::string_view const name = tokens_[1].view();
    if (objective) {
      objective_ = name;
      return;
    }
    if (row_count_ == max_rows) not_mps();
    // A name declared again takes the new index; its earlier row stays uncoverable.
    row_index_.insert_or_assign(std::string(name), static_cast<RowIdx>(row_count_++));
  }

  // One column per run of lines with the same column name, a cover per constraint
  // entry, the cost from the objective entry.
  void column_line(TextCursor const& line) {
    auto& cols = inst_.cols;
    split_tokens(line, tokens_);
    // Lines without a value, and markers, whose first value is quoted, hold no entries.
    if (tokens_.size() < 3 || !starts_number(tokens_[2].view())) return;
    if (tokens_[0].view() != open_column_) {
      open_column_ = tokens_[0].view();
      cols.begs.push_back(cols.idxs.size());
      inst_.costs.push_back(missing_cost);
    }
    // Every row name needs its value field: a pair cut short is a malformed line.
    if (tokens_.size() % 2 == 0) not_mps();
    for (std::size_t i = 1; i < tokens_.size(); i += 2) {
      std::string_view const name = tokens_[i].view();
      if (name == objective_) {
        inst_.costs.back() = tokens_[i + 1].parse<float>();
        continue;
      }
      auto const it = row_index_.find(name);
      if (it == row_index_.end()) not_mps();
      cols.idxs.push_back(it->second);
    }
  }

  // The reading ends where COLUMNS does: these sections are never reached.
  void rhs_line(TextCursor const& /*line*/) {}
  void range_line(TextCursor const& /*line*/) {}
  void bound_line(TextCursor const& /*line*/) {}

  void after_model() {
    inst_.cols.begs.push_back(inst_.cols.idxs.size());
    fill_rows_from_cols(inst_.cols, static_cast<RowIdx>(row_count_), inst_.rows);
  }

  Instance& instance() { return inst_; }

 private:
  LineReader& reader_;
  Instance inst_;
  int header_lines_ = 0;
  RowMap row_index_;
  std::string objective_;    // empty when there is no "N" row: no field is empty
  std::string open_column_;  // empty at first: no field is empty
  int row_count_ = 0;
  std::vector<TextCursor> tokens_;
};

}  // namespace

Instance parse_mps_inst(std::string const& path) {
  LineReader reader(path);
  ModuleMps rules(reader);
  grammar::read_mps(rules);
  return std::move(rules.instance());
}

}  // namespace cft
