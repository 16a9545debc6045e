#pragma once
// Progress lines of the workers on their way to the calling thread, which alone may
// hand them to the caller's sink (a Python callable needs the interpreter's lock).

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cft {

class LineQueue {
 public:
  void push(std::string_view line) {
    std::lock_guard const lock(mutex_);
    lines_.emplace_back(line);
  }

  /// Moves the queued lines into `out` (cleared first), oldest first.
  void drain(std::vector<std::string>& out) {
    out.clear();
    std::lock_guard const lock(mutex_);
    out.swap(lines_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace cft
