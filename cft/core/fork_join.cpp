/*
 * Hands each call to waiting helper threads through fields guarded by one mutex. dispatch
 * publishes the body and raises the generation, which wakes every helper in serve; parts run
 * unlocked. The last helper to finish wakes the caller.
 */
#include "cft/core/fork_join.hpp"

namespace cft {

ForkJoin::ForkJoin(std::size_t threads) {
  errors_.resize(threads > 1 ? threads : 1);
  try {
    for (std::size_t k = 1; k < threads; ++k) helpers_.emplace_back([this, k] { serve(k); });
  } catch (...) {
    {
      std::lock_guard const lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (auto& t : helpers_) t.join();
    throw;
  }
}

ForkJoin::~ForkJoin() {
  {
    std::lock_guard const lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (auto& t : helpers_) t.join();
}

void ForkJoin::dispatch(Part part, void* body) {
  {
    std::lock_guard const lock(mutex_);
    part_ = part;
    body_ = body;
    for (auto& e : errors_) e = nullptr;
    running_ = helpers_.size();
    ++generation_;
  }
  start_.notify_all();
  try {
    part(body, 0);
  } catch (...) {
    // Held back because helpers may still be using body.
    errors_[0] = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  for (auto const& e : errors_)
    if (e) std::rethrow_exception(e);
}

void ForkJoin::serve(std::size_t k) {
  std::uint64_t served = 0;
  for (;;) {
    Part part = nullptr;
    void* body = nullptr;
    {
      std::unique_lock lock(mutex_);
      // A helper that starts late still sees generation 1 against served 0, so no call is missed.
      start_.wait(lock, [&] { return quit_ || generation_ != served; });
      if (quit_) return;
      served = generation_;
      part = part_;
      body = body_;
    }
    std::exception_ptr error;
    try {
      part(body, k);
    } catch (...) {
      error = std::current_exception();
    }
    bool last = false;
    {
      std::lock_guard const lock(mutex_);
      // Stored before the count drops, so dispatch reads finished slots.
      errors_[k] = error;
      last = --running_ == 0;
    }
    if (last) done_.notify_one();
  }
}

}  // namespace cft
