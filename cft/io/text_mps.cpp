// The tool's rules for MPS (text_mps.hpp), read by grammar::read_mps: rows, columns,
// right-hand sides, ranges and bounds judged as a covering model's, every fault reported
// at its line, and notes of what the reading takes with a liberty. O(size of the text).

#include "cft/io/text_mps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cft/io/grammar.hpp"
#include "cft/io/line_reader.hpp"

namespace cft::text {

namespace {

using Kind = TextReadError::Kind;

bool maximises(std::string_view word) {
  std::string const w = upper(word);
  return w == "MAX" || w == "MAXIMIZE";
}

double mps_number(std::string_view field, std::int64_t line) {
  double value = 0.0;
  if (!to_double(field, value)) refuse(line, fmt::format("{} is not a number", quoted(field)));
  if (!std::isfinite(value)) refuse(line, fmt::format("{} is not a finite number", quoted(field)));
  return value;
}

// The pairs (name, value) of an RHS or RANGES line: its first field names the set when
// the count of fields is odd.
std::vector<std::pair<std::string_view, std::string_view>> name_value_pairs(
    std::vector<std::string_view> const& fields) {
  std::size_t const first = fields.size() % 2 == 1 ? 1 : 0;
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (std::size_t i = first; i + 1 < fields.size(); i += 2)
    pairs.emplace_back(fields[i], fields[i + 1]);
  return pairs;
}

void check_bound(std::vector<std::string_view> const& fields, NameMap const& cols,
                 std::int64_t line) {
  std::string const kind = upper(fields[0]);
  std::size_t const rest = fields.size() - 1;
  // The bound set's name is optional: the column is the field before the value.
  bool const takes_value = kind != "FR" && kind != "MI" && kind != "PL" && kind != "BV";
  std::string_view name;
  if (takes_value && rest >= 2)
    name = fields[fields.size() - 2];
  else if (rest >= 1)
    name = fields.back();
  if (cols.find(name) == cols.end())
    refuse(line, fmt::format("the bound names the unknown column {}", quoted(name)));
  double value = 0.0;
  if (takes_value) value = mps_number(fields.back(), line);
  // An upper bound of infinity (PL) changes no cover: costs are non-negative.
  bool const fine = kind == "BV" || kind == "PL" || (kind == "UP" && value == 1.0) ||
                    (kind == "LO" && value == 0.0);
  if (!fine) {
    std::string const shown = takes_value ? fmt::format("{} {:g}", kind, value) : kind;
    refuse(line, fmt::format("column {} has the bound {}; a covering model has 0-1 columns",
                             quoted(name), shown));
  }
}

// The tool's rules for MPS: a covering model in free MPS, G rows with right-hand side 1,
// coefficients 1, non-negative costs, no bounds beyond 0-1. Section names in any case,
// comment lines, integer markers and free rows other than the objective are taken;
// anything else is refused at its row or column. A file without ENDATA is refused as cut
// short; an objective row's right-hand side (a constant) is left out, and columns outside
// the integer markers without a BV bound are read as 0-1, each with a note.
class ToolMps {
 public:
  struct Line {
    std::string_view text;
    std::vector<std::string_view> fields;
    std::int64_t at = 0;
  };

  explicit ToolMps(Lines& lines) : lines_(lines) { out_.format = TextFormat::mps; }

  bool next_line(Line& line, grammar::MpsSection /*open*/) {
    while (lines_.next(line.text)) {
      line.at = lines_.number();
      Fields f(line.text);
      line.fields.clear();
      for (std::string_view field; f.next(field);) line.fields.push_back(field);
      if (!line.fields.empty() && line.text.front() != '*') return true;
    }
    return false;
  }

  bool header(Line const& line, grammar::MpsSection& open) {
    if (is_blank(line.text.front())) return false;
    auto const section = section_of(upper(line.fields[0]));
    if (!section) return false;
    open = *section;
    open_name_ = line.fields[0];
    if (open == grammar::MpsSection::endata) seen_endata_ = true;
    if (open == grammar::MpsSection::rows) seen_rows_ = true;
    if (open == grammar::MpsSection::objsense && line.fields.size() > 1 &&
        maximises(line.fields[1]))
      refuse(line.at, "the model maximises; a covering model minimises");
    return true;
  }

  void before_rows(Line const& line, grammar::MpsSection open) {
    if (open == grammar::MpsSection::none) expect_rows(line, false);
    if (open == grammar::MpsSection::objsense && maximises(line.fields[0]))
      refuse(line.at, "the model maximises; a covering model minimises");
  }

  void row_line(Line const& line) {
    auto const& fields = line.fields;
    if (fields.size() != 2) refuse(line.at, "a row line needs a type and a name");
    std::string const kind = upper(fields[0]);
    std::string_view const name = fields[1];
    if (kind == "N") {
      if (!has_objective_) {
        objective_ = name;
        has_objective_ = true;
      } else {
        free_rows_.emplace(name);
      }
    } else if (kind == "G") {
      if (row_index_.find(name) != row_index_.end())
        refuse(line.at, fmt::format("row {} is declared twice", quoted(name)));
      row_index_.emplace(std::string(name), static_cast<std::int64_t>(out_.row_names.size()));
      out_.row_names.emplace_back(name);
      rhs_.push_back(0.0);
      rhs_lines_.push_back(line.at);
    } else if (kind == "L" || kind == "E") {
      refuse(line.at, fmt::format("row {} is of type {}; a covering model has only G rows",
                                  quoted(name), kind));
    } else {
      refuse(line.at, fmt::format("unknown row type {}", quoted(fields[0])));
    }
  }

  void column_line(Line const& line) {
    expect_rows(line, seen_rows_);
    auto const& fields = line.fields;
    std::int64_t const at = line.at;
    if (fields.size() >= 3) {
      std::string_view marker = fields[1];
      while (!marker.empty() && (marker.front() == '\'' || marker.front() == '"'))
        marker.remove_prefix(1);
      while (!marker.empty() && (marker.back() == '\'' || marker.back() == '"'))
        marker.remove_suffix(1);
      if (upper(marker) == "MARKER") {
        std::string_view kind = fields[2];
        while (!kind.empty() && (kind.front() == '\'' || kind.front() == '"'))
          kind.remove_prefix(1);
        while (!kind.empty() && (kind.back() == '\'' || kind.back() == '"')) kind.remove_suffix(1);
        integer_ = upper(kind) == "INTORG";
        return;
      }
    }
    if (fields.size() != 3 && fields.size() != 5)
      refuse(at, "a column line needs a name and row/value pairs");
    std::string_view const name = fields[0];
    auto [it, added] =
        col_index_.try_emplace(std::string(name), static_cast<std::int64_t>(out_.costs.size()));
    if (added) {
      out_.costs.push_back(0.0);
      out_.cost_lines.push_back(at);
      integer_cols_.push_back(integer_);
    }
    auto const j = static_cast<std::size_t>(it->second);
    for (std::size_t i = 1; i + 1 < fields.size(); i += 2) {
      std::string_view const row = fields[i];
      double const value = mps_number(fields[i + 1], at);
      if (has_objective_ && row == objective_) {
        if (value < 0)
          refuse(at, fmt::format("column {} has cost {}; a covering model has non-negative costs",
                                 quoted(name), fields[i + 1]));
        out_.costs[j] = value;
        out_.cost_lines[j] = at;
      } else if (free_rows_.find(row) != free_rows_.end()) {
        continue;
      } else if (auto const r = row_index_.find(row); r != row_index_.end()) {
        if (value != 1.0)
          refuse(at, fmt::format("column {} has coefficient {} in row {}; a covering model "
                                 "has only coefficients 1",
                                 quoted(name), fields[i + 1], quoted(row)));
        entry_cols_.push_back(static_cast<std::int64_t>(j));
        entry_rows_.push_back(static_cast<std::int32_t>(r->second));
      } else {
        refuse(at, fmt::format("column {} names the unknown row {}", quoted(name), quoted(row)));
      }
    }
  }

  void rhs_line(Line const& line) {
    expect_rows(line, seen_rows_);
    for (auto const& [row, value_field] : name_value_pairs(line.fields)) {
      double const value = mps_number(value_field, line.at);
      if (auto const r = row_index_.find(row); r != row_index_.end()) {
        rhs_[static_cast<std::size_t>(r->second)] = value;
        rhs_lines_[static_cast<std::size_t>(r->second)] = line.at;
      } else if (has_objective_ && row == objective_) {
        if (value != 0.0 && constant_line_ == 0) {
          constant_line_ = line.at;
          constant_ = value;
        }
      } else if (free_rows_.find(row) == free_rows_.end()) {
        refuse(line.at, fmt::format("the right-hand side names the unknown row {}", quoted(row)));
      }
    }
  }

  void range_line(Line const& line) {
    expect_rows(line, seen_rows_);
    for (auto const& [row, value_field] : name_value_pairs(line.fields))
      if (row_index_.find(row) != row_index_.end())
        refuse(line.at,
               fmt::format("row {} has a range; a covering row is 'at least 1'", quoted(row)));
  }

  void bound_line(Line const& line) {
    expect_rows(line, seen_rows_);
    check_bound(line.fields, col_index_, line.at);
    if (upper(line.fields[0]) == "BV")
      integer_cols_[static_cast<std::size_t>(col_index_.find(line.fields.back())->second)] = true;
  }

  void after_model() {
    if (!seen_rows_) refuse(0, "not an MPS file: no ROWS section");
    if (!seen_endata_)
      refuse(lines_.end_line(), fmt::format("the file ends in the {} section, without ENDATA; is "
                                            "it cut short?",
                                            upper(open_name_)));
    for (std::size_t r = 0; r < rhs_.size(); ++r)
      if (rhs_[r] != 1.0)
        refuse(rhs_lines_[r], fmt::format("row {} has right-hand side {:g}; a covering row needs 1",
                                          quoted(out_.row_names[r]), rhs_[r]));
    if (constant_line_ != 0)
      out_.notes.emplace_back(constant_line_,
                              fmt::format("the objective row's right-hand side {:g}, a constant of "
                                          "the objective, is left out: costs and bounds count "
                                          "the columns alone",
                                          constant_));
    auto const continuous = std::count(integer_cols_.begin(), integer_cols_.end(), false);
    if (continuous > 0) {
      auto const first = static_cast<std::size_t>(
          std::find(integer_cols_.begin(), integer_cols_.end(), false) - integer_cols_.begin());
      std::string_view name;
      for (auto const& [key, j] : col_index_)
        if (static_cast<std::size_t>(j) == first) name = key;
      out_.notes.emplace_back(
          out_.cost_lines[first],
          fmt::format("{} continuous column{} ({} the first), outside the integer markers and "
                      "without a BV bound, read as 0-1",
                      continuous, continuous == 1 ? "" : "s", quoted(name)));
    }
    out_.nrows = static_cast<std::int64_t>(out_.row_names.size());
    if (out_.nrows > max_text_rows) {
      TextReadError error(Kind::too_many_rows, 0, "too many rows");
      error.rows = out_.nrows;
      throw error;
    }

    // Columns may come back in later lines: entries grouped by column in file order,
    // each column's rows as given, a repeated row once.
    group_by_column(entry_cols_, entry_rows_, out_);
    drop_repeats(out_.begs, out_.idxs, out_.nrows);
  }

  TextInstance& result() { return out_; }

 private:
  Lines& lines_;
  TextInstance out_;
  std::string objective_;
  bool has_objective_ = false;
  bool seen_rows_ = false;
  std::unordered_set<std::string, NameHash, std::equal_to<>> free_rows_;
  NameMap row_index_;
  NameMap col_index_;
  std::vector<std::int64_t> entry_cols_;
  std::vector<std::int32_t> entry_rows_;
  std::vector<double> rhs_;              // per constraint row, 0 unless given
  std::vector<std::int64_t> rhs_lines_;  // where each row's right-hand side was given or declared
  bool seen_endata_ = false;
  std::string open_name_;           // the keyword of the section last opened, as written
  bool integer_ = false;            // between the markers INTORG and INTEND
  std::vector<bool> integer_cols_;  // per column: integer (by its markers or a BV bound)
  double constant_ = 0.0;           // the objective row's right-hand side, when given
  std::int64_t constant_line_ = 0;

  // The model's sections need its rows first.
  static void expect_rows(Line const& line, bool seen_rows) {
    if (!seen_rows) refuse(line.at, "not an MPS file: expected a ROWS section");
  }

  static std::optional<grammar::MpsSection> section_of(std::string_view word) {
    using grammar::MpsSection;
    static constexpr std::array<std::pair<std::string_view, MpsSection>, 8> sections{{
        {"NAME", MpsSection::name},
        {"ROWS", MpsSection::rows},
        {"COLUMNS", MpsSection::columns},
        {"RHS", MpsSection::rhs},
        {"RANGES", MpsSection::ranges},
        {"BOUNDS", MpsSection::bounds},
        {"ENDATA", MpsSection::endata},
        {"OBJSENSE", MpsSection::objsense},
    }};
    for (auto const& [name, section] : sections)
      if (name == word) return section;
    return std::nullopt;
  }
};

}  // namespace

bool is_section(std::string_view word) {
  static constexpr std::array<std::string_view, 8> sections{
      "NAME", "ROWS", "COLUMNS", "RHS", "RANGES", "BOUNDS", "ENDATA", "OBJSENSE"};
  return std::find(sections.begin(), sections.end(), word) != sections.end();
}

TextInstance read_mps(Lines& lines) {
  ToolMps rules(lines);
  grammar::read_mps(rules);
  return std::move(rules.result());
}

}  // namespace cft::text
