/*
 * Each Error is a shared pointer to an immutable Node holding the message, an optional detail and
 * an optional owned cause. Copies share the node, so identity follows the node and not the text.
 * Is walks the cause chain, matching by identity or by asking each detail. Wrap builds "context:
 * cause text" and keeps the cause in the chain.
 */
#include "common/error.h"

namespace common {

struct Error::Node {
  std::string message;
  std::shared_ptr<const ErrorDetail> detail;
  // The cause is owned as a separate Error, which in turn shares the cause's node, so its identity
  // survives wrapping.
  std::unique_ptr<const Error> cause;
};

bool ErrorDetail::Is(const Error&) const { return false; }

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<const Node>(
          Node{std::move(message), nullptr, std::make_unique<const Error>(std::move(cause))})) {}

Error::Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(detail), nullptr})) {}

Error::Error(std::string message, std::shared_ptr<const ErrorDetail> detail, Error cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(detail),
                                              std::make_unique<const Error>(std::move(cause))})) {}

const std::string& Error::Message() const { return node_->message; }
const Error* Error::Cause() const { return node_->cause.get(); }
const ErrorDetail* Error::Detail() const { return node_->detail.get(); }

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    // For example, Wrap("open", ErrX) is a new node whose Cause is ErrX, so Is finds ErrX. An
    // Error built separately with the same text does not match.
    if (e->SameAs(target)) return true;
    if (e->Detail() != nullptr && e->Detail()->Is(target)) return true;
  }
  return false;
}

Error Wrap(std::string_view context, Error cause) {
  std::string message(context);
  message += ": ";
  message += cause.Message();
  return Error(std::move(message), std::move(cause));
}

}  // namespace common
