// Context: a cancellation signal with an optional deadline, handed to every remote call so
// that HTTP and TCP code can stop waiting when the caller's time is up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/error.h"

namespace common {

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Background: never cancelled, no deadline.
  static Context Background();
  // A child of `parent` that ends at `deadline` (or earlier, with its parent), or when the
  // returned cancel operation is called.
  static std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Clock::duration timeout);
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;
  // Nullopt while the context runs; ErrCanceled or ErrDeadlineExceeded once it has ended.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  // Blocks until the context ends or `timeout` passes; true when it ended.
  bool WaitFor(Clock::duration timeout) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// ContextPacer looks at a context once every `every` steps of a loop whose steps are too cheap
// to look at it each time (a look takes a lock and reads the clock). Without a context it never
// fails.
class ContextPacer {
 public:
  explicit ContextPacer(const Context* ctx, size_t every = 4096) : ctx_(ctx), every_(every) {}

  // Step counts one step; at every `every`-th it fails with the context's error once the
  // context has ended.
  Result<void> Step() {
    if (ctx_ == nullptr || ++count_ % every_ != 0) return {};
    if (auto ended = ctx_->Err()) return Fail(*ended);
    return {};
  }

 private:
  const Context* ctx_;
  size_t every_;
  size_t count_ = 0;
};

}  // namespace common
