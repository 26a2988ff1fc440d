#include "formula/runtime/columns.h"

#include <vector>

namespace runtime {

namespace {

// A statement tree holds a handful of temporaries at once, and a run's results come back when
// the caller drops them; what exceeds these bounds is freed.
constexpr size_t kKeptColumns = 64;
constexpr size_t kKeptBytes = size_t{64} << 20;

size_t bytesOf(const value::FloatSeries& s) {
  return s.Values.capacity() * sizeof(double) + s.Valid.capacity() * sizeof(uint8_t);
}

struct Pool {
  std::vector<value::FloatSeries> columns;
  size_t bytes = 0;
  ~Pool();
};

// Columns released while a thread ends (by statics or thread-local results destroyed after the
// pool) are simply freed: the flag is trivially destructible and outlives the pool.
thread_local bool poolAlive = true;
thread_local Pool pool;

Pool::~Pool() { poolAlive = false; }

}  // namespace

value::FloatSeries takeColumn(size_t length) {
  value::FloatSeries out;
  if (poolAlive) {
    auto& columns = pool.columns;
    // The most recently returned column that is already large enough.
    for (size_t i = columns.size(); i-- > 0;) {
      if (columns[i].Values.capacity() >= length && columns[i].Valid.capacity() >= length) {
        pool.bytes -= bytesOf(columns[i]);
        out = std::move(columns[i]);
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  out.Values.resize(length);
  out.Valid.resize(length);
  return out;
}

void giveColumn(value::FloatSeries&& column) {
  if (!poolAlive) return;
  const size_t bytes = bytesOf(column);
  if (bytes == 0 || pool.columns.size() >= kKeptColumns || pool.bytes + bytes > kKeptBytes) return;
  pool.bytes += bytes;
  pool.columns.push_back(std::move(column));
}

std::shared_ptr<const value::FloatSeries> shareColumn(value::FloatSeries&& column) {
  return std::shared_ptr<const value::FloatSeries>(new value::FloatSeries(std::move(column)),
                                                   [](const value::FloatSeries* p) {
                                                     auto* owned = const_cast<value::FloatSeries*>(p);
                                                     giveColumn(std::move(*owned));
                                                     delete owned;
                                                   });
}

}  // namespace runtime
