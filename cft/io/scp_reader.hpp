#pragma once
// Reads an instance in the row-oriented SCP format: the size line, all column costs,
// then for every row its count of columns and their 1-based numbers. One pass over the
// file, O(size + entries). Checked by readers_test.cpp.

#include <string>

#include "cft/core/instance.hpp"

namespace cft {

/// Reads the SCP file at `path` into an instance with its row lists filled.
Instance parse_scp_inst(std::string const& path);

}  // namespace cft
