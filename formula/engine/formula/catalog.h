// The function catalog listing: one row per built-in function of a dialect, as hosts read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.h"
#include "common/json_writer.h"
#include "formula/functions/signature/signature.h"

namespace formula {

// Evidence: the provenance of a catalog entry, copied from the catalog.
using Evidence = std::string;

// The argument constraints are listed as the catalog holds them.
using IntegerArgument = signature::IntegerArgument;
using NumericArgument = signature::NumericArgument;

// FunctionInfo: one catalog row. The future kind, official name and alias target of the
// signature are not listed.
struct FunctionInfo {
  std::string Name;
  int64_t Arity = 0;
  std::vector<IntegerArgument> Arguments;
  std::vector<NumericArgument> NumericArguments;
  bool Future = false;
  formula::Evidence Evidence;

  // JSON form: "name", "arity", "integerArguments" and "numericArguments" (each left out when
  // empty), "future", "evidence"; the arguments in their own JSON forms.
  static constexpr auto JsonFields() {
    using common::json::Field;
    using common::json::kOmitEmpty;
    return std::tuple{Field("name", &FunctionInfo::Name),
                      Field("arity", &FunctionInfo::Arity),
                      Field("integerArguments", &FunctionInfo::Arguments, kOmitEmpty),
                      Field("numericArguments", &FunctionInfo::NumericArguments, kOmitEmpty),
                      Field("future", &FunctionInfo::Future),
                      Field("evidence", &FunctionInfo::Evidence)};
  }
};

// FunctionCatalog lists the built-ins of "tdx" or "ths", aliases as rows of their own, sorted
// by name in byte order; any other dialect fails with "unsupported dialect %s".
[[nodiscard]] common::Result<std::vector<FunctionInfo>> FunctionCatalog(std::string_view dialect);

}  // namespace formula
