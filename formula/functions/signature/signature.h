// Signature: what a built-in function accepts, as the compiler checks it and the catalog lists it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json_writer.h"

namespace signature {

// FutureKind: how a look-ahead function looks ahead; empty when it does not.
using FutureKind = std::string;
inline constexpr std::string_view kFutureDirect = "direct";
inline constexpr std::string_view kFutureConfirm = "confirm";

// Evidence labels the source an entry rests on.
using Evidence = std::string;
inline constexpr std::string_view kOfficialDocumented = "official-documented";

// IntegerArgument constrains one argument that must be an integer.
struct IntegerArgument {
  int64_t Index = 0;                 // argument position from 0 (messages count from 1)
  bool Dynamic = false;              // a non-constant argument is accepted and checked bar by bar at run time
  int64_t Minimum = 0;               // inclusive
  std::optional<int64_t> Maximum;    // inclusive
  bool IgnoreMaxPeriod = false;      // the compile limit on periods does not bound this argument
  std::vector<int64_t> Allowed;      // when not empty, the value must be one of these
  bool NonPositiveMeansAll = false;  // 0 or below is accepted whatever Minimum says: "all history"

  friend bool operator==(const IntegerArgument&, const IntegerArgument&) = default;

  // JSON form, as catalogs are listed: "index", "dynamic", "minimum", "maximum" (when set),
  // "ignoreMaxPeriod" (when true), "allowed" (when not empty), "nonPositiveMeansAll" (when true).
  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("index", &IntegerArgument::Index),
                      Field("dynamic", &IntegerArgument::Dynamic),
                      Field("minimum", &IntegerArgument::Minimum),
                      Field("maximum", &IntegerArgument::Maximum, kOmitEmpty),
                      Field("ignoreMaxPeriod", &IntegerArgument::IgnoreMaxPeriod, kOmitEmpty),
                      Field("allowed", &IntegerArgument::Allowed, kOmitEmpty),
                      Field("nonPositiveMeansAll", &IntegerArgument::NonPositiveMeansAll, kOmitEmpty)};
  }
};

// NumericArgument constrains one argument that is a real number.
struct NumericArgument {
  int64_t Index = 0;
  bool Dynamic = false;
  std::optional<double> Minimum;
  std::optional<double> Maximum;
  bool ExclusiveMinimum = false;
  bool ExclusiveMaximum = false;

  friend bool operator==(const NumericArgument&, const NumericArgument&) = default;

  // JSON form: "index", "dynamic", "minimum" and "maximum" (when set), "exclusiveMinimum" and
  // "exclusiveMaximum" (when true).
  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("index", &NumericArgument::Index),
                      Field("dynamic", &NumericArgument::Dynamic),
                      Field("minimum", &NumericArgument::Minimum, kOmitEmpty),
                      Field("maximum", &NumericArgument::Maximum, kOmitEmpty),
                      Field("exclusiveMinimum", &NumericArgument::ExclusiveMinimum, kOmitEmpty),
                      Field("exclusiveMaximum", &NumericArgument::ExclusiveMaximum, kOmitEmpty)};
  }
};

// Signature is the catalog entry of one built-in function.
struct Signature {
  int64_t Arity = 0;                         // exact argument count
  std::vector<IntegerArgument> IntegerArgs;  // in the order they are applied
  std::vector<NumericArgument> NumericArgs;  // in the order they are applied
  bool Future = false;                       // looks at bars after the current one
  signature::FutureKind FutureKind;
  signature::Evidence Evidence;
  std::string OfficialName;
  std::string AliasOf;  // for an alias, the name it stands for

  friend bool operator==(const Signature&, const Signature&) = default;
};

// Catalog maps upper-case function names to their entries; iteration is in byte order of names.
using Catalog = std::map<std::string, Signature, std::less<>>;
// NameArities maps function names to their argument counts.
using NameArities = std::map<std::string, int64_t, std::less<>>;

// Arities returns one name-to-arity entry per catalog entry.
NameArities Arities(const Catalog& catalog);

// Find returns the entry of `name` (exact, upper-case), or nullptr.
const Signature* Find(const Catalog& catalog, std::string_view name);

}  // namespace signature
