#include "formula/engine/formula/catalog.h"

#include "common/format.h"
#include "formula/functions/catalog/catalog.h"

namespace formula {

namespace {

void writeFlag(common::json::Writer& w, std::string_view key, bool set) {
  if (!set) return;
  w.Key(key);
  w.Bool(true);
}

template <class T>
void writeOptional(common::json::Writer& w, std::string_view key, const std::optional<T>& v) {
  if (!v) return;
  w.Key(key);
  common::json::WriteValue(w, *v);
}

// beginArgument opens an argument object with the keys both kinds share.
void beginArgument(common::json::Writer& w, int64_t index, bool dynamic) {
  w.BeginObject();
  w.Key("index");
  w.Int(index);
  w.Key("dynamic");
  w.Bool(dynamic);
}

void writeArgument(common::json::Writer& w, const IntegerArgument& a) {
  beginArgument(w, a.Index, a.Dynamic);
  w.Key("minimum");
  w.Int(a.Minimum);
  writeOptional(w, "maximum", a.Maximum);
  writeFlag(w, "ignoreMaxPeriod", a.IgnoreMaxPeriod);
  if (!a.Allowed.empty()) {
    w.Key("allowed");
    common::json::WriteValue(w, a.Allowed);
  }
  writeFlag(w, "nonPositiveMeansAll", a.NonPositiveMeansAll);
  w.EndObject();
}

void writeArgument(common::json::Writer& w, const NumericArgument& a) {
  beginArgument(w, a.Index, a.Dynamic);
  writeOptional(w, "minimum", a.Minimum);
  writeOptional(w, "maximum", a.Maximum);
  writeFlag(w, "exclusiveMinimum", a.ExclusiveMinimum);
  writeFlag(w, "exclusiveMaximum", a.ExclusiveMaximum);
  w.EndObject();
}

template <class A>
void writeArguments(common::json::Writer& w, std::string_view key, const std::vector<A>& args) {
  if (args.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const A& a : args) writeArgument(w, a);
  w.EndArray();
}

}  // namespace

void JsonWrite(common::json::Writer& w, const FunctionInfo& info) {
  w.BeginObject();
  w.Key("name");
  w.String(info.Name);
  w.Key("arity");
  w.Int(info.Arity);
  writeArguments(w, "integerArguments", info.Arguments);
  writeArguments(w, "numericArguments", info.NumericArguments);
  w.Key("future");
  w.Bool(info.Future);
  w.Key("evidence");
  w.String(info.Evidence);
  w.EndObject();
}

common::Result<std::vector<FunctionInfo>> FunctionCatalog(std::string_view dialect) {
  const catalog::Dialect* known = catalog::DialectOf(dialect);
  if (known == nullptr) return common::Fail(common::Errorf("unsupported dialect %s", dialect));
  const signature::Catalog* catalog = &known->Signatures();

  // A std::map of std::string keys iterates in byte order of the names already.
  std::vector<FunctionInfo> rows;
  rows.reserve(catalog->size());
  for (const auto& [name, sig] : *catalog) {
    rows.push_back(FunctionInfo{.Name = name,
                                .Arity = sig.Arity,
                                .Arguments = sig.IntegerArgs,
                                .NumericArguments = sig.NumericArgs,
                                .Future = sig.Future,
                                .Evidence = sig.Evidence});
  }
  return rows;
}

}  // namespace formula
