// Helpers for writing a dialect's catalog as rows; argument numbers count from 1 as people
// write them, the built entries hold positions from 0.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "formula/functions/signature/signature.h"

namespace signature {

// Int(k, m): argument k must be an integer of at least m; the modifiers add to it.
struct Int {
  IntegerArgument Arg;

  Int(int64_t argNo, int64_t minimum) {
    Arg.Index = argNo - 1;
    Arg.Minimum = minimum;
  }
  Int Max(int64_t maximum) const {
    return with([&](IntegerArgument& a) { a.Maximum = maximum; });
  }
  Int Uncapped() const {
    return with([](IntegerArgument& a) { a.IgnoreMaxPeriod = true; });
  }
  Int Dyn() const {
    return with([](IntegerArgument& a) { a.Dynamic = true; });
  }
  Int AllIfNonPositive() const {
    return with([](IntegerArgument& a) { a.NonPositiveMeansAll = true; });
  }
  Int OneOf(std::vector<int64_t> allowed) const {
    return with([&](IntegerArgument& a) { a.Allowed = std::move(allowed); });
  }

 private:
  template <class F>
  Int with(F f) const {
    Int copy = *this;
    f(copy.Arg);
    return copy;
  }
};

// Real(k): a constraint on real argument k; Above/Below are strict bounds, AtLeast/AtMost not.
struct Real {
  NumericArgument Arg;

  explicit Real(int64_t argNo) { Arg.Index = argNo - 1; }
  Real Above(double v) const { return lower(v, true); }
  Real AtLeast(double v) const { return lower(v, false); }
  Real Below(double v) const { return upper(v, true); }
  Real AtMost(double v) const { return upper(v, false); }
  Real Dyn() const {
    Real copy = *this;
    copy.Arg.Dynamic = true;
    return copy;
  }

 private:
  Real lower(double v, bool exclusive) const {
    Real copy = *this;
    copy.Arg.Minimum = v;
    copy.Arg.ExclusiveMinimum = exclusive;
    return copy;
  }
  Real upper(double v, bool exclusive) const {
    Real copy = *this;
    copy.Arg.Maximum = v;
    copy.Arg.ExclusiveMaximum = exclusive;
    return copy;
  }
};

// Row is one catalog entry as written in a dialect's table.
struct Row {
  std::string_view Name;
  int64_t Arity = 0;
  std::vector<Int> Ints;
  std::vector<Real> Reals;
  std::string_view Future;  // the look-ahead kind; empty for none
  std::string_view AliasOf;
};

// FromRow builds the signature of `row` from an all-zero Signature with Evidence set.
Signature FromRow(const Row& row);

// Insert adds the entry of `row`, built from an all-zero Signature with Evidence set. A name
// inserted twice is a fault in the table itself and stops the program.
void Insert(Catalog& catalog, const Row& row);

// InsertPlain adds entries that take `arity` arguments without constraints.
void InsertPlain(Catalog& catalog, int64_t arity, std::initializer_list<std::string_view> names);

}  // namespace signature
