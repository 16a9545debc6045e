#pragma once
// Loads a problem from files: chooses the instance reader by name, reads the optional
// initial-solution file, applies the unit-cost option and prints the reading's
// progress lines. O(size of the files). Checked by read_instance_test.cpp and
// test_readers.py.

#include <string>

#include "cft/core/environment.hpp"
#include "cft/core/records.hpp"

namespace cft {

/// Reads the instance `env.inst_path` with the reader `env.parser`, and the initial
/// solution `env.initsol_path` when it names one.
FileData parse_inst_and_initsol(Environment const& env);

/// Reads the first line of an initial-solution file: the cost, then 0-based columns.
Solution parse_initsol(std::string const& path);

}  // namespace cft
