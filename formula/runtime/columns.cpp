#include "formula/runtime/columns.h"

#include <vector>

namespace runtime {

namespace {

// A statement tree rarely holds more than a handful of temporaries at once; a run's columns are
// all alike in length, so any kept column fits the next request without growing.
constexpr size_t kKeptColumns = 16;

std::vector<value::FloatSeries>& pool() {
  thread_local std::vector<value::FloatSeries> columns;
  return columns;
}

}  // namespace

value::FloatSeries takeColumn(size_t length) {
  auto& columns = pool();
  value::FloatSeries out;
  // Prefer the most recently returned column whose storage is already large enough.
  for (size_t i = columns.size(); i-- > 0;) {
    if (columns[i].Values.capacity() >= length && columns[i].Valid.capacity() >= length) {
      out = std::move(columns[i]);
      columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  out.Values.resize(length);
  out.Valid.resize(length);
  return out;
}

void giveColumn(value::FloatSeries&& column) {
  auto& columns = pool();
  if (column.Values.capacity() == 0 || columns.size() >= kKeptColumns) return;
  columns.push_back(std::move(column));
}

}  // namespace runtime
