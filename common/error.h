// Errors as values: a message, a chain of causes, sentinel identities and structured details.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace common {

class Error;

// ErrorDetail is the structured part of an error (a capability, an operation, a code...).
// Callers reach it with As<T>(err) through the whole chain.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  // Lets a detail claim identity with a sentinel that is not in its chain.
  virtual bool Is(const Error& target) const;
};

class Error {
 public:
  // An error with this text and no cause. Every call makes a new identity, so a
  // namespace-scope `inline const Error ErrX = Error("...")` serves as a sentinel.
  explicit Error(std::string message);
  // An error whose text is `message` and whose chain continues with `cause`.
  Error(std::string message, Error cause);
  // A structured error: `detail` is reachable with As, `cause` (optional) with Is.
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail);
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail, Error cause);

  const std::string& Message() const;
  // The wrapped cause, or nullptr at the end of the chain.
  const Error* Cause() const;
  const ErrorDetail* Detail() const;

  // True when both name the same error value (not merely the same text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

// Is reports whether `target` is `err` or any cause in its chain.
bool Is(const Error& err, const Error& target);

// As returns the first detail of type D in the chain, or nullptr.
template <class D>
const D* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (auto* d = dynamic_cast<const D*>(e->Detail())) return d;
  }
  return nullptr;
}

// Wrap gives "<context>: <cause text>" keeping `cause` in the chain (the "%s: %w" form).
Error Wrap(std::string_view context, Error cause);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace common

// TR_TRY(expr): evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value. (GNU statement expression; g++ and clang both take it.)
// Returning from a statement expression does not destroy what the enclosing expression built
// before it (g++), so never use it after such a part in one braced initializer, argument list
// or operator chain: take the value into a local first.
#define TR_TRY(expr)                                                              \
  ({                                                                              \
    auto tr_try_result_ = (expr);                                                 \
    if (!tr_try_result_) return std::unexpected(std::move(tr_try_result_).error()); \
    std::move(tr_try_result_).value();                                            \
  })
