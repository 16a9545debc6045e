#pragma once
// Reads an instance in the column-oriented RAIL format: the size line, then one line
// per column with its cost, its row count and its 1-based rows. One pass over the
// file, O(size); each column goes into the matrix as its line is read. Checked by
// readers_test.cpp.

#include <string>

#include "cft/core/instance.hpp"

namespace cft {

/// Reads the RAIL file at `path` into an instance with its row lists filled.
Instance parse_rail_inst(std::string const& path);

}  // namespace cft
