/*
 * Decides when a search worker and a MIP worker swap their shared processor, and carries out the
 * swap. `next_move` keeps no state: it judges a snapshot of the solve against the policy's
 * settings. `ProcessorTurn` is what the two workers block on, its state passing from search
 * through lending, mip and reclaiming back to search. `lend` and `reclaim` normally only ask; the
 * handover happens when the holder reaches `wait` or `mip_turn`.
 */
#include "cft/solve/proof_policy.hpp"

#include <algorithm>
#include <cmath>

namespace cft {

double relative_gap(double cost, double bound, bool integral) {
  if (!(cost > 0.0)) return 0.0;
  // The slack keeps rounding noise from closing a gap: cost 5 with bound 4.000000001 gives 4, not
  // 5.
  double const b = integral ? std::ceil(bound - 1e-9 * std::max(1.0, std::fabs(cost))) : bound;
  return std::max(0.0, cost - b) / cost;
}

namespace {

bool within_reach(ProofPolicy const& p, ProofView const& v) {
  if (relative_gap(v.cost, v.bound, v.integral) <= p.reach_gap) return true;
  double const slack = 1e-9 * std::max(1.0, std::fabs(v.cost));
  // Cost 5 with bound 3.2 is a gap of 0.2, above the default `reach_gap`, but only one unit.
  return v.integral && v.cost - std::ceil(v.bound - slack) <= p.reach_units;
}

}  // namespace

ProofMove next_move(ProofPolicy const& p, ProofView const& v) {
  double const min_turn = std::max(p.min_turn_seconds, p.min_turn_share * v.now);
  if (v.mip_holds) {
    double const turn = v.now - v.turn_start;
    double const still = v.now - std::max(v.turn_start, v.mip_moved_at);
    if (!v.search_alive) {
      if (v.timed) return ProofMove::none;
      return still >= std::max(p.alone_stall_seconds, 0.5 * (v.now - v.turn_start))
                 ? ProofMove::retire
                 : ProofMove::none;
    }
    // At 20 s the default least turn is 2 s; a turn begun at 17 whose bound last moved at 18 has
    // stood still for 2 of 3 s, so it is reclaimed.
    return turn >= min_turn && still > 0.5 * turn ? ProofMove::reclaim : ProofMove::none;
  }
  bool const in_reach = v.has_cover && (!v.has_bound || within_reach(p, v));
  // With the search ended, the MIP worker runs now or never.
  if (!v.search_alive) return in_reach ? ProofMove::lend : ProofMove::retire;
  if (!in_reach) return ProofMove::none;
  if (!v.mip_started && v.timed &&
      v.time_limit - v.now < p.first_turn_seconds_per_nonzero * static_cast<double>(v.nonzeros))
    return ProofMove::none;
  // A search that gives bounds is waited for until its first pass has ended: its first
  // bounds come long before the covers of that pass (rail507: 5 s).
  if (v.bounded_search && (v.passes == 0 || !v.has_bound)) return ProofMove::none;
  // A least turn of 2 s after three idle turns becomes 0.25 s.
  double const search_turn =
      std::max(p.min_turn_seconds, std::ldexp(min_turn, -std::min(v.idle_turns, 30)));
  double const since = v.now - std::max(v.turn_start, v.best_time);
  return since >= search_turn ? ProofMove::lend : ProofMove::none;
}

void ProcessorTurn::set(State s) {
  state_ = s;
  wanted_.store(s == State::lending, std::memory_order_relaxed);
  cv_.notify_all();
}

void ProcessorTurn::wait() {
  std::unique_lock lock(mutex_);
  // The request may have been withdrawn by `reclaim` since the search saw it, so the state is read
  // again under the lock.
  if (state_ != State::lending) return;
  set(State::mip);
  cv_.wait(lock, [&] { return state_ == State::search || closed_; });
}

void ProcessorTurn::lend() {
  std::lock_guard const lock(mutex_);
  if (closed_ || !mip_alive_) return;
  // An ended search never calls `wait`, so the turn passes directly.
  if (state_ == State::search)
    set(search_alive_ ? State::lending : State::mip);
  else if (state_ == State::reclaiming)
    set(State::mip);
}

void ProcessorTurn::reclaim() {
  std::lock_guard const lock(mutex_);
  if (state_ == State::lending)
    set(State::search);
  else if (state_ == State::mip && search_alive_)
    set(State::reclaiming);
}

bool ProcessorTurn::mip_turn() {
  std::unique_lock lock(mutex_);
  if (state_ == State::reclaiming) set(State::search);
  cv_.wait(lock, [&] { return state_ == State::mip || closed_; });
  return !closed_;
}

void ProcessorTurn::search_ended() {
  std::lock_guard const lock(mutex_);
  search_alive_ = false;
  // Otherwise the MIP worker would wait for, or hand the turn to, a search that has gone.
  if (state_ == State::lending || state_ == State::reclaiming) set(State::mip);
}

void ProcessorTurn::mip_ended() {
  std::lock_guard const lock(mutex_);
  mip_alive_ = false;
  set(State::search);
}

void ProcessorTurn::close() {
  std::lock_guard const lock(mutex_);
  closed_ = true;
  set(State::search);
}

bool ProcessorTurn::lent() const {
  std::lock_guard const lock(mutex_);
  return state_ == State::lending || state_ == State::mip;
}

bool ProcessorTurn::search_alive() const {
  std::lock_guard const lock(mutex_);
  return search_alive_;
}

}  // namespace cft
