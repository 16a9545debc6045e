// MPS reader: the ROWS section into a name map, the COLUMNS section into the matrix in
// place. One pass, one hash lookup per entry. Checked by readers_test.cpp.

#include "cft/io/mps_reader.hpp"

#include <cfloat>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cft/io/line_reader.hpp"

namespace cft {

namespace {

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

// Each section goes on until a given header line; a file that ends first is cut short.
TextCursor next_line_in_section(LineReader& reader) {
  TextCursor line = reader.next_line();
  if (reader.at_end()) not_mps();
  return line;
}

// Any of these headers closes COLUMNS: a file need not have right-hand sides.
bool ends_columns(std::string_view line) {
  return line == "RHS" || line == "RANGES" || line == "BOUNDS" || line == "ENDATA";
}

struct RowSection {
  RowMap index;
  std::string objective;  // empty when there is no "N" row: no field is empty
  int count = 0;
};

// Reads from the "ROWS" line up to "COLUMNS": "N" names the objective (the last one
// counts), "G", "E" and "L" number the constraint rows in file order.
RowSection read_rows(LineReader& reader, TextCursor line) {
  RowSection rows;
  std::vector<TextCursor> tokens;
  for (; line.view() != "COLUMNS"; line = next_line_in_section(reader)) {
    split_tokens(line, tokens);
    if (tokens.empty()) continue;
    std::string_view const type = tokens[0].view();
    bool const objective = type == "N";
    if (!objective && type != "G" && type != "E" && type != "L") continue;
    if (tokens.size() < 2) not_mps();
    std::string_view const name = tokens[1].view();
    if (objective) {
      rows.objective = name;
      continue;
    }
    if (rows.count == max_rows) not_mps();
    // A name declared again takes the new index; its earlier row stays uncoverable.
    rows.index.insert_or_assign(std::string(name), static_cast<RowIdx>(rows.count++));
  }
  return rows;
}

bool starts_number(std::string_view field) {
  return field.front() == '-' || (field.front() >= '0' && field.front() <= '9');
}

// Reads the lines after "COLUMNS" into `inst`: one column per run of lines with the same
// column name, a cover per constraint entry, the cost from the objective entry.
void read_columns(LineReader& reader, RowSection const& rows, Instance& inst) {
  auto& cols = inst.cols;
  cols.begs.clear();
  std::string open_column;  // empty at first: no field is empty
  std::vector<TextCursor> tokens;
  for (TextCursor line = next_line_in_section(reader); !ends_columns(line.view());
       line = next_line_in_section(reader)) {
    split_tokens(line, tokens);
    // Lines without a value, and markers, whose first value is quoted, hold no entries.
    if (tokens.size() < 3 || !starts_number(tokens[2].view())) continue;
    if (tokens[0].view() != open_column) {
      open_column = tokens[0].view();
      cols.begs.push_back(cols.idxs.size());
      inst.costs.push_back(missing_cost);
    }
    // Every row name needs its value field: a pair cut short is a malformed line.
    if (tokens.size() % 2 == 0) not_mps();
    for (std::size_t i = 1; i < tokens.size(); i += 2) {
      std::string_view const name = tokens[i].view();
      if (name == rows.objective) {
        inst.costs.back() = tokens[i + 1].parse<float>();
        continue;
      }
      auto const it = rows.index.find(name);
      if (it == rows.index.end()) not_mps();
      cols.idxs.push_back(it->second);
    }
  }
  cols.begs.push_back(cols.idxs.size());
}

}  // namespace

Instance parse_mps_inst(std::string const& path) {
  LineReader reader(path);
  TextCursor line = reader.next_line();
  for (int n = 1; line.view() != "ROWS"; ++n) {
    if (n == max_header_line) not_mps();
    line = reader.next_line();
  }
  RowSection const rows = read_rows(reader, line);
  Instance inst;
  read_columns(reader, rows, inst);
  fill_rows_from_cols(inst.cols, static_cast<RowIdx>(rows.count), inst.rows);
  return inst;
}

}  // namespace cft
