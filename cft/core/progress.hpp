#pragma once
// Progress output of the readers and the search: one line per event on standard output,
// flushed at once so that it interleaves in order with whatever the calling program prints.
// A thread may divert its lines to a sink of its own (the solve path's workers do).

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>

namespace cft {

/// Receives one progress line, its newline included.
using LineSink = std::function<void(std::string_view)>;

/// The sink of this thread's progress lines; null means standard output.
inline thread_local LineSink const* line_sink = nullptr;

/// Sends this thread's progress lines to `sink` while it lives.
class ScopedLineSink {
 public:
  explicit ScopedLineSink(LineSink const* sink) : previous_(line_sink) { line_sink = sink; }
  ~ScopedLineSink() { line_sink = previous_; }
  ScopedLineSink(ScopedLineSink const&) = delete;
  ScopedLineSink& operator=(ScopedLineSink const&) = delete;

 private:
  LineSink const* previous_;
};

/// Prints one formatted progress line to standard output and flushes it.
template <typename... Args>
void print_progress(fmt::format_string<Args...> format, Args&&... args) {
  // Formatted into inline storage and written with stdio, whose errors are ignored: a
  // closed or broken standard output must not end the search (fmt::print would throw).
  fmt::memory_buffer line;
  fmt::format_to(fmt::appender(line), format, std::forward<Args>(args)...);
  if (line_sink != nullptr) {
    (*line_sink)(std::string_view(line.data(), line.size()));
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace cft
