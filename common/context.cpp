/*
 * Contexts form a chain of shared State nodes, each linked to its parent. A context has ended once
 * it or any ancestor is canceled or past its deadline. Deadline and Err walk the whole chain on
 * every call. A cancel function holds only a weak pointer, so calling it after every Context copy
 * is gone does nothing. WaitFor polls in slices so that an ancestor's end is noticed, since the
 * condition variable wakes only on this node's own cancel.
 */
#include "common/context.h"

#include <algorithm>

namespace common {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded("context deadline exceeded");

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  // mu guards only `canceled`; parent and deadline are set before the state is shared.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool canceled = false;
};

Context Context::Background() { return Context(std::make_shared<State>()); }

std::pair<Context, std::function<void()>> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  state->deadline = deadline;
  std::weak_ptr<State> weak = state;
  auto cancel = [weak] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      s->canceled = true;
      s->cv.notify_all();
    }
  };
  return {Context(std::move(state)), cancel};
}

std::pair<Context, std::function<void()>> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  // WithDeadline is reused with time_point::max and the deadline then cleared, so Deadline() does
  // not report that placeholder.
  auto [ctx, cancel] = WithDeadline(parent, Clock::time_point::max());
  ctx.state_->deadline.reset();
  return {ctx, cancel};
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

std::optional<Error> Context::Err() const {
  const auto now = Clock::now();
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    {
      std::lock_guard lock(s->mu);
      // Each node's cancel is checked before its deadline, so a node that is both canceled and
      // expired reports ErrCanceled. The nearest node decides before its ancestors.
      if (s->canceled) return ErrCanceled;
    }
    if (s->deadline && now >= *s->deadline) return ErrDeadlineExceeded;
  }
  return std::nullopt;
}

bool Context::WaitFor(Clock::duration timeout) const {
  // Cancellation of an ancestor is seen at the next poll; remote code waits in short slices.
  const auto until = Clock::now() + timeout;
  for (;;) {
    if (Done()) return true;
    const auto now = Clock::now();
    if (now >= until) return false;
    // A slice is at most 50 ms, and no longer than the time left to the chain's earliest deadline,
    // so an expiry is seen promptly even without a notify.
    auto slice = std::min<Clock::duration>(until - now, std::chrono::milliseconds(50));
    if (auto d = Deadline()) slice = std::min(slice, std::max<Clock::duration>(*d - now, Clock::duration::zero()));
    std::unique_lock lock(state_->mu);
    state_->cv.wait_for(lock, slice, [&] { return state_->canceled; });
  }
}

}  // namespace common
