/*
 * Builds the text of a capability error and makes every such error match ErrUnavailable.
 */
#include "model/datacapability/error.h"

namespace datacapability {

std::string Error::Message() const {
  std::string out = Capability + " capability unavailable";
  if (!Operation.empty()) out += " for " + Operation;
  if (!Reason.empty()) out += ": " + Reason;
  return out;
}

// Only the target is compared, so this detail answers true for ErrUnavailable even when the
// error's cause is something else.
bool Error::Is(const common::Error& target) const { return target.SameAs(ErrUnavailable); }

common::Error NewError(std::string capability, std::string operation, std::string reason) {
  auto detail = std::make_shared<const Error>(std::move(capability), std::move(operation), std::move(reason));
  std::string text = detail->Message();
  return common::Error(std::move(text), std::move(detail), ErrUnavailable);
}

}  // namespace datacapability
