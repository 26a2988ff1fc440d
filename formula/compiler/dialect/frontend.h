// Frontend: the parser of one formula dialect, as the session layer picks it by name.
#pragma once

#include <string>
#include <string_view>

#include "formula/compiler/shared/parser.h"

namespace dialect {

// Name is a dialect name: "tdx" or "ths".
using Name = std::string;

class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual dialect::Name Name() const = 0;
  // Parse gives the syntax tree of `source` and every lexer and parser diagnostic, each carrying
  // this dialect's name. The tree is to be used only when the list is empty.
  virtual shared::ParseResult Parse(std::string_view source) const = 0;
};

// SharedFrontend is a dialect that uses the shared lexer and parser unchanged: only its name
// differs. It holds no fields.
template <const std::string_view& DialectName>
class SharedFrontend final : public Frontend {
 public:
  dialect::Name Name() const override { return std::string(DialectName); }
  shared::ParseResult Parse(std::string_view source) const override { return shared::Parse(source, DialectName); }
};

}  // namespace dialect
