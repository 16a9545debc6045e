#pragma once
// Progress output of the readers and the search: one line per event on standard output,
// flushed at once so that it interleaves in order with whatever the calling program prints.

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace cft {

/// Prints one formatted progress line to standard output and flushes it.
template <typename... Args>
void print_progress(fmt::format_string<Args...> format, Args&&... args) {
  // Formatted into inline storage and written with stdio, whose errors are ignored: a
  // closed or broken standard output must not end the search (fmt::print would throw).
  fmt::memory_buffer line;
  fmt::format_to(fmt::appender(line), format, std::forward<Args>(args)...);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace cft
