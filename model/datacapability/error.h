// The structured capability error and the sentinels of missing data.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"

namespace datacapability {

// ErrUnavailable is the cause of every capability error.
inline const common::Error ErrUnavailable{"data capability is unavailable"};
// ErrSecurityEventNotFound: no security event is visible for the query.
inline const common::Error ErrSecurityEventNotFound{"security event observation not found"};

// Error describes a missing or failing capability; reach it with common::As<Error>(err).
struct Error : common::ErrorDetail {
  std::string Capability;  // the capability's identifier, e.g. "DC-MARKET-BREADTH"
  std::string Operation;   // what was being done, e.g. a built-in's name; may be empty
  std::string Reason;      // may be empty

  Error(std::string capability, std::string operation, std::string reason)
      : Capability(std::move(capability)), Operation(std::move(operation)), Reason(std::move(reason)) {}

  // "<capability> capability unavailable[ for <operation>][: <reason>]"
  std::string Message() const;
  // A capability error always counts as ErrUnavailable, whatever chain it is placed in.
  bool Is(const common::Error& target) const override;
};

// NewError builds the error value: its text is Error::Message and its cause ErrUnavailable.
common::Error NewError(std::string capability, std::string operation, std::string reason);

}  // namespace datacapability
