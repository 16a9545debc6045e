#pragma once
// The grammars of the four instance formats, each written once. A grammar walks its
// format's structure and leaves the rest to a reading policy: where the text comes from,
// how a field converts, what a fault is and how it is reported, and what the reading
// builds. Two policies read through each: the module's (column_lines_rules.hpp,
// scp_reader.cpp, mps_reader.cpp: its exact messages and exception types, 16-bit rows,
// over LineReader) and the tool's (text_column_lines.cpp, text_mps.cpp: "what was
// expected, what was found" at the line, 32-bit rows, a text in memory taken whole or
// refused).
// Where the two differ in what they accept, the policy decides; the order in which a
// format's parts are read is the grammar's alone. O(size of the text) with either policy.

#include <cstdint>

namespace cft::grammar {

/// RAIL and CVRP: the size line "m n", then one line per column that starts with two
/// numbers (RAIL: the cost and the count of rows; CVRP: the cost and a bound not below
/// it) and goes on with the column's rows; after the columns, what the format keeps
/// there (CVRP: a line of starting columns).
///
/// The policy provides:
///   Size size_line()                   the size line, judged; Size has m and n
///   void begin_columns(Size)
///   Line column_line(int64 j)          the line of column j
///   Head column_head(Line&, int64 j)   its two leading numbers, judged
///   void column_rows(Line&, Head, int64 j)  its rows, judged and stored
///   void after_columns()               what follows the last column
template <class Policy>
void read_column_lines(Policy& p) {
  auto const size = p.size_line();
  p.begin_columns(size);
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(size.n); ++j) {
    auto line = p.column_line(j);
    auto const head = p.column_head(line, j);
    p.column_rows(line, head, j);
  }
  p.after_columns();
}

/// SCP: the size line "m n", the n costs, then for each row its count of columns and
/// those columns (1-based), the fields spread over the lines as the policy allows;
/// after the rows, what the policy makes of the rest.
///
/// The policy provides:
///   Size size_line()
///   void cost(int64 j)                           column j's cost, judged and stored
///   void begin_rows(Size)
///   int64 row_count(int64 r)                     row r's count of columns, judged
///   void row_columns(int64 r, int64 k)           its k columns, in turn judged and stored
///   void end_row(int64 r)
///   void after_rows()
template <class Policy>
void read_scp(Policy& p) {
  auto const size = p.size_line();
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(size.n); ++j) p.cost(j);
  p.begin_rows(size);
  for (std::int64_t r = 0; r < static_cast<std::int64_t>(size.m); ++r) {
    p.row_columns(r, p.row_count(r));
    p.end_row(r);
  }
  p.after_rows();
}

/// The sections of an MPS text, in the order a model gives them.
enum class MpsSection { none, name, objsense, rows, columns, rhs, ranges, bounds, endata };

/// MPS: lines read one at a time, each either a section's header, which opens that
/// section (ENDATA ends the model), or a line of the open section, read by that
/// section's rule. Which words open which section from which other, which lines the
/// model may hold before its ROWS and what a missing section means are the policy's.
///
/// The policy provides:
///   bool next_line(Line&, MpsSection open)     false past the model's last line
///   bool header(Line const&, MpsSection& open) true when the line opens a section
///   void before_rows(Line const&, MpsSection open)   a line before ROWS (NAME, OBJSENSE)
///   void row_line(Line const&)   void column_line(Line const&)   void rhs_line(Line const&)
///   void range_line(Line const&)   void bound_line(Line const&)
///   void after_model()
template <class Policy>
void read_mps(Policy& p) {
  auto open = MpsSection::none;
  typename Policy::Line line;
  while (p.next_line(line, open)) {
    if (p.header(line, open)) {
      if (open == MpsSection::endata) break;
      continue;
    }
    switch (open) {
      case MpsSection::none:
      case MpsSection::name:
      case MpsSection::objsense:
        p.before_rows(line, open);
        break;
      case MpsSection::rows:
        p.row_line(line);
        break;
      case MpsSection::columns:
        p.column_line(line);
        break;
      case MpsSection::rhs:
        p.rhs_line(line);
        break;
      case MpsSection::ranges:
        p.range_line(line);
        break;
      case MpsSection::bounds:
        p.bound_line(line);
        break;
      case MpsSection::endata:
        break;
    }
  }
  p.after_model();
}

}  // namespace cft::grammar
