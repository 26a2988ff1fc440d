#include "formula/functions/tdx/catalog.h"

#include <cstdint>
#include <vector>

#include "formula/functions/signature/catalog_builder.h"
#include "model/financial/financial.h"

namespace functions::tdx {
namespace {

using spec::Int;
using spec::Real;

// The FINANCE argument accepts exactly the registry's selectors, ascending.
std::vector<int64_t> financeSelectorValues() {
  const auto registry = financial::FinanceSelectorRegistry();
  std::vector<int64_t> out;
  out.reserve(registry.size());
  for (const auto& [selector, row] : registry) out.push_back(selector);
  return out;  // the map iterates in ascending key order
}

// DRAWICON's icon numbers, 1 to 51.
std::vector<int64_t> iconTypes() {
  std::vector<int64_t> out;
  for (int64_t i = 1; i <= 51; ++i) out.push_back(i);
  return out;
}

spec::Catalog build() {
  spec::Catalog c;
  spec::InsertPlain(
      c, 1, {"ABS",      "REVERSE", "CEILING",  "FLOOR",         "INTPART",   "ACOS",       "ASIN",      "ATAN",
             "COS",      "SIN",     "TAN",      "EXP",           "LN",        "LOG",        "SQRT",      "FRACPART",
             "ROUND",    "SIGN",    "UPDOWN",   "BARSLASTCOUNT", "BARSCOUNT", "BARSLAST",   "BARSSINCE", "TOPRANGE",
             "LOWRANGE", "ISVALID", "TESTSKIP", "NOT",           "WINNER",    "BLOCKSETNUM"});
  spec::InsertPlain(c, 2, {"MAX", "MIN", "POW", "MOD", "CROSS", "VALUEWHEN", "SUMBARS", "SUMBARSX", "COSTEX", "REFV"});
  spec::InsertPlain(c, 3, {"BETWEEN", "IF", "IFN", "IFC", "RANGE", "DRAWTEXT"});
  spec::InsertPlain(c, 6, {"MAX6", "MIN6"});

  const spec::Row rows[] = {
      {.Name = "IFF", .Arity = 3, .AliasOf = "IF"},
      {.Name = "SGN", .Arity = 1, .AliasOf = "SIGN"},
      {.Name = "BARSNEXT", .Arity = 1, .Future = spec::kFutureDirect},
      {.Name = "CONST", .Arity = 1, .Future = spec::kFutureDirect},
      {.Name = "ALIGNRIGHT", .Arity = 1, .Future = spec::kFutureDirect},
      {.Name = "DATETODAY", .Arity = 1, .Ints = {Int(1, 901219).Max(1341231).Uncapped().Dyn()}},
      {.Name = "DAYTODATE", .Arity = 1, .Ints = {Int(1, 0).Max(20000).Uncapped().Dyn()}},
      {.Name = "TIMETOSEC", .Arity = 1, .Ints = {Int(1, 0).Max(235959).Uncapped().Dyn()}},
      {.Name = "SECTOTIME", .Arity = 1, .Ints = {Int(1, 0).Max(86399).Uncapped().Dyn()}},
      {.Name = "ROUND2", .Arity = 2, .Ints = {Int(2, 0).Dyn()}},
      {.Name = "BARSLASTS", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
      {.Name = "BARSSINCEN", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "BACKSET", .Arity = 2, .Ints = {Int(2, 1)}, .Future = spec::kFutureConfirm},
      {.Name = "FILTER", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "FILTERX", .Arity = 2, .Ints = {Int(2, 0)}, .Future = spec::kFutureDirect},
      {.Name = "TFILTER", .Arity = 3, .Ints = {Int(3, 0).OneOf({0, 1, 2})}},
      {.Name = "TTFILTER", .Arity = 5, .Ints = {Int(5, 0).OneOf({0, 1, 2, 3, 4})}},
      {.Name = "HHVBARS", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "LLVBARS", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "HOD", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "LOD", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "HHVLLV", .Arity = 4, .Ints = {Int(2, 0).OneOf({0, 1}), Int(3, 0), Int(4, 0)}},
      {.Name = "FINDHIGH", .Arity = 4, .Ints = {Int(2, 0), Int(3, 1), Int(4, 1)}},
      {.Name = "FINDHIGHBARS", .Arity = 4, .Ints = {Int(2, 0), Int(3, 1), Int(4, 1)}},
      {.Name = "FINDLOW", .Arity = 4, .Ints = {Int(2, 0), Int(3, 1), Int(4, 1)}},
      {.Name = "FINDLOWBARS", .Arity = 4, .Ints = {Int(2, 0), Int(3, 1), Int(4, 1)}},
      {.Name = "MULAR", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "REFX", .Arity = 2, .Ints = {Int(2, 0).Dyn()}, .Future = spec::kFutureDirect},
      {.Name = "RAND", .Arity = 1, .Ints = {Int(1, 1).Uncapped().Dyn()}},
      {.Name = "LONGCROSS", .Arity = 3, .Ints = {Int(3, 1)}},
      {.Name = "UPNDAY", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "DOWNNDAY", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "NDAY", .Arity = 3, .Ints = {Int(3, 1)}},
      {.Name = "EXIST", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "EXISTR", .Arity = 3, .Ints = {Int(2, 0), Int(3, 0)}},
      {.Name = "EVERY", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
      {.Name = "LAST", .Arity = 3, .Ints = {Int(2, 0).Dyn(), Int(3, 0).Dyn()}},
      {.Name = "AVEDEV", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "DEVSQ", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "STD", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
      {.Name = "STDP", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
      {.Name = "VAR", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
      {.Name = "VARP", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
      {.Name = "FORCAST", .Arity = 2, .Ints = {Int(2, 2).Dyn()}},
      {.Name = "SLOPE", .Arity = 2, .Ints = {Int(2, 2).Dyn()}},
      {.Name = "COVAR", .Arity = 3, .Ints = {Int(3, 1).Dyn()}},
      {.Name = "RELATE", .Arity = 3, .Ints = {Int(3, 1).Dyn()}},
      {.Name = "BETAEX", .Arity = 3, .Ints = {Int(3, 1).Dyn()}},
      {.Name = "SAR",
       .Arity = 3,
       .Ints = {Int(1, 1)},
       .Reals = {Real(2).Above(0).AtMost(100), Real(3).Above(0).AtMost(100)}},
      {.Name = "SARTURN",
       .Arity = 3,
       .Ints = {Int(1, 1)},
       .Reals = {Real(2).Above(0).AtMost(100), Real(3).Above(0).AtMost(100)}},
      {.Name = "NEWSAR", .Arity = 2, .Ints = {Int(1, 1)}, .Reals = {Real(2).Above(0).AtMost(100)}},
      {.Name = "MA", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
      {.Name = "XMA", .Arity = 2, .Ints = {Int(2, 1).Dyn()}, .Future = spec::kFutureDirect},
      {.Name = "EMA", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
      {.Name = "MEMA", .Arity = 2, .Ints = {Int(2, 1)}, .AliasOf = "SMA"},
      {.Name = "EXPMA", .Arity = 2, .Ints = {Int(2, 1).Dyn()}, .AliasOf = "EMA"},
      {.Name = "EXPMEMA", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "WMA", .Arity = 2, .Ints = {Int(2, 1)}},
      {.Name = "DMA", .Arity = 2, .Reals = {Real(2).Above(0).Below(1).Dyn()}},
      {.Name = "TMA", .Arity = 3, .Reals = {Real(2).Below(1), Real(3).Below(1)}},
      {.Name = "AMA", .Arity = 2, .Reals = {Real(2).Below(1)}},
      {.Name = "SMA", .Arity = 3, .Ints = {Int(2, 1), Int(3, 1)}},
      {.Name = "REF", .Arity = 2, .Ints = {Int(2, 0).Dyn()}},
      {.Name = "REFDATE", .Arity = 2, .Ints = {Int(2, 101).Uncapped()}},
      {.Name = "ZTPRICE", .Arity = 2, .Reals = {Real(1).Above(0).Dyn(), Real(2).AtLeast(0).AtMost(1).Dyn()}},
      {.Name = "DTPRICE", .Arity = 2, .Reals = {Real(1).Above(0).Dyn(), Real(2).AtLeast(0).AtMost(1).Dyn()}},
      {.Name = "TFILT",
       .Arity = 5,
       .Ints = {Int(2, 101).Uncapped(), Int(3, 0).Max(2359).Uncapped(), Int(4, 101).Uncapped(),
                Int(5, 0).Max(2359).Uncapped()}},
      {.Name = "HHV", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "LLV", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "SUM", .Arity = 2, .Ints = {Int(2, 0)}},
      {.Name = "COUNT", .Arity = 2, .Ints = {Int(2, 1).AllIfNonPositive()}},
      {.Name = "STICKLINE", .Arity = 5, .Ints = {Int(5, -1).OneOf({-1, 0, 1, 2, 3})}},
      {.Name = "DRAWICON", .Arity = 3, .Ints = {Int(3, 1).OneOf(iconTypes())}},
      {.Name = "FINANCE", .Arity = 1, .Ints = {Int(1, 1).OneOf(financeSelectorValues()).Uncapped()}},
      {.Name = "SPLIT", .Arity = 2, .Ints = {Int(1, 0).Dyn(), Int(2, 0).OneOf({0, 1}).Dyn()}},
      {.Name = "SPLITBARS", .Arity = 2, .Ints = {Int(1, 0).Dyn(), Int(2, 0).OneOf({0, 1, 2}).Dyn()}},
      {.Name = "DIVFACTOR", .Arity = 1, .Ints = {Int(1, 0).OneOf({0, 1, 2}).Dyn()}},
      {.Name = "COST", .Arity = 1, .Reals = {Real(1).AtLeast(0).AtMost(100).Dyn()}},
      {.Name = "LWINNER", .Arity = 2, .Ints = {Int(1, 0).Dyn()}},
      {.Name = "PWINNER", .Arity = 2, .Ints = {Int(1, 0).Dyn()}},
      {.Name = "PPART", .Arity = 1, .Ints = {Int(1, 0).Dyn()}},
      {.Name = "CALCSTOCKINDEX", .Arity = 3, .Ints = {Int(3, 1)}},
      {.Name = "HORCALC", .Arity = 4, .Ints = {Int(2, 100), Int(3, 0), Int(4, 0)}},
      {.Name = "INSORT", .Arity = 4, .Ints = {Int(3, 1), Int(4, 0).OneOf({0, 1})}},
      {.Name = "INSUM", .Arity = 4, .Ints = {Int(3, 1), Int(4, 0).OneOf({0, 1, 2, 3, 4, 5})}},
      {.Name = "BETA", .Arity = 1, .Ints = {Int(1, 2).Dyn()}},
      {.Name = "IVOLAT", .Arity = 2, .Ints = {Int(1, 2).Dyn(), Int(2, 0).OneOf({0, 1}).Dyn()}},
      {.Name = "STDDEV", .Arity = 2, .Ints = {Int(2, 1).Dyn()}},
  };
  for (const spec::Row& row : rows) spec::Insert(c, row);
  return c;
}

}  // namespace

const spec::Catalog& Signatures() { return spec::BuiltOnce<build>().Signatures; }

const spec::NameArities& NativeNames() { return spec::BuiltOnce<build>().NativeNames; }

const spec::Signature* Lookup(std::string_view name) { return spec::Find(Signatures(), name); }

}  // namespace functions::tdx
