#pragma once
// A small fork-join pool: helper threads started once and kept, each of which runs one
// part of every call beside the calling thread, which runs the first part and returns
// once every part has. Whoever runs a search owns one and lends it to the passes that
// split their work, so that no call starts a thread. Checked by core_test.cpp.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace cft {

class ForkJoin {
 public:
  /// A pool whose calls run `threads` parts: the calling thread's and those of
  /// threads - 1 helpers (none for 0 or 1). Throws std::system_error when a helper cannot
  /// be started, after ending those started.
  explicit ForkJoin(std::size_t threads);
  ~ForkJoin();
  ForkJoin(ForkJoin const&) = delete;
  ForkJoin& operator=(ForkJoin const&) = delete;

  /// The parts of every call, the calling thread's included.
  [[nodiscard]] std::size_t size() const { return helpers_.size() + 1; }

  /// Calls body(k) for every k below size(): part 0 on the calling thread, each other
  /// part on its helper, and returns once all have returned. When parts throw, the
  /// exception of the lowest part is rethrown after all have ended. One call at a time;
  /// a call allocates nothing.
  template <typename Body>
  void run(Body&& body) {
    using B = std::remove_reference_t<Body>;
    if (helpers_.empty()) {
      body(std::size_t{0});
      return;
    }
    dispatch([](void* b, std::size_t k) { (*static_cast<B*>(b))(k); },
             const_cast<void*>(static_cast<void const*>(&body)));
  }

 private:
  using Part = void (*)(void*, std::size_t);
  void dispatch(Part part, void* body);
  void serve(std::size_t k);

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;  ///< calls so far; a helper serves each one once
  std::size_t running_ = 0;       ///< helpers still in this call's parts
  bool quit_ = false;
  Part part_ = nullptr;
  void* body_ = nullptr;
  std::vector<std::exception_ptr> errors_;  ///< per part, this call's
  std::vector<std::thread> helpers_;
};

}  // namespace cft
