#include "formula/functions/ths/catalog.h"

#include "formula/functions/signature/catalog_builder.h"

namespace functions::ths {
namespace {

using spec::Int;
using spec::Real;

spec::Catalog build() {
  spec::Catalog c;
  spec::InsertPlain(c, 1,
                    {"ABS", "NOT", "REVERSE", "COS", "SIN", "SQRT", "BARSSINCE", "BARSLAST", "BARSCOUNT", "ISNULL"});
  spec::InsertPlain(c, 2, {"MAX", "MIN", "CROSS", "MOD", "POW", "SUMBARS"});
  spec::InsertPlain(c, 3, {"IF", "BETWEEN", "RANGE"});

  const spec::Row rows[] = {
      {.Name = "MA", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "EMA", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "SMA", .Arity = 3, .Ints = {Int(2, 1), Int(3, 1)}},
      {.Name = "REF", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "HHV", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "LLV", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "STD", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "LONGCROSS", .Arity = 3, .Ints = {Int(3, 1)}},
      {.Name = "COUNT", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "SUM", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "HHVBARS", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "LLVBARS", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "WMA", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "SLOPE", .Arity = 2, .Ints = {Int(2, 2)}},
      {.Name = "FORCAST", .Arity = 2, .Ints = {Int(2, 2)}},
      {.Name = "STDP", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "VAR", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "VARP", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "SAR",
       .Arity = 3,
       .Ints = {Int(1, 1)},
       .Reals = {Real(2).Above(0).AtMost(100), Real(3).Above(0).AtMost(100)}},
  };
  for (const spec::Row& row : rows) spec::Insert(c, row);
  return c;
}

}  // namespace

const spec::Catalog& Signatures() { return spec::BuiltOnce<build>().Signatures; }

const spec::NameArities& NativeNames() { return spec::BuiltOnce<build>().NativeNames; }

const spec::Signature* Lookup(std::string_view name) { return spec::Find(Signatures(), name); }

}  // namespace functions::ths
