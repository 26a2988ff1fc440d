// What one load or query of the reference readers may take from a generation's files, whatever
// the files hold: the published files hold far less, and a file past a limit is refused rather
// than held in memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace reference {

// ErrOverBudget: the target of a RowBudget's refusal.
extern const common::Error ErrOverBudget;  // "over the budget of one reference read"

// Limits of one load or query. The published block files hold a few thousand blocks and some
// hundred thousand memberships, SysBlocks.xml a few hundred items, the code table some tens of
// thousands of securities; each limit leaves a wide margin over that and keeps the memory of
// one read well under a gigabyte.
struct Limits {
  int64_t Rows = 500'000;       // database rows kept
  int64_t Members = 2'000'000;  // member codes of blocks
  int64_t Items = 100'000;      // Item elements of SysBlocks.xml
  int64_t Markup = 1'000'000;   // tags and attributes of SysBlocks.xml, counted before it is parsed
  int64_t Bytes = 128 << 20;    // text kept
};

// RowBudget counts the rows one load or query has taken, and the members, items, tags and bytes
// of text they carry. Each operation adds `n` to its count and, once the count passes its
// limit, fails with "WHERE: over the budget of one reference read: more than LIMIT WHAT"
// (Is(ErrOverBudget)), without "WHERE: " when `where` is empty.
class RowBudget {
 public:
  explicit RowBudget(const Limits& limits) : limits_(limits) {}

  common::Result<void> Rows(std::string_view where, int64_t n = 1) { return take(rows_, limits_.Rows, n, where, "rows"); }
  common::Result<void> Members(std::string_view where, int64_t n) {
    return take(members_, limits_.Members, n, where, "members");
  }
  common::Result<void> Items(std::string_view where, int64_t n = 1) {
    return take(items_, limits_.Items, n, where, "items");
  }
  common::Result<void> Markup(std::string_view where, int64_t n) {
    return take(markup_, limits_.Markup, n, where, "tags and attributes");
  }
  common::Result<void> Bytes(std::string_view where, int64_t n) {
    return take(bytes_, limits_.Bytes, n, where, "bytes of text");
  }

 private:
  common::Result<void> take(int64_t& used, int64_t limit, int64_t n, std::string_view where, std::string_view what);

  Limits limits_;
  int64_t rows_ = 0, members_ = 0, items_ = 0, markup_ = 0, bytes_ = 0;
};

}  // namespace reference
