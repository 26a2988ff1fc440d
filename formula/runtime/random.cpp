/*
 * Turns a series of bounds into a series of random whole numbers, one draw per present bar. Each
 * draw comes from the context's injected RandomIntn when one is set, else from cryptoIntn, which
 * redraws biased values from OpenSSL's RAND_bytes. A failing source or an out-of-range draw stops
 * the whole series with an error that names the bar.
 */
#include "formula/runtime/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cmath>
#include <cstring>

#include "common/format.h"

namespace runtime {

common::Result<int64_t> cryptoIntn(int64_t bound) {
  if (bound <= 0) return common::Fail(common::Errorf("random bound %d must be positive", bound));
  const auto n = static_cast<uint64_t>(bound);
  // Draws below 2^64 mod n would make the low residues more likely; they are drawn again. At
  // most half of all draws are refused, so the loop ends quickly.
  const uint64_t reject = (0 - n) % n;
  // For n = 6, reject = (2^64 − 6) mod 6 = 4, so draws 0 to 3 are redrawn and the 2^64 − 4 kept
  // values split evenly over the six residues.
  for (;;) {
    unsigned char bytes[sizeof(uint64_t)];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      char text[256];
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      return common::Fail(common::Errorf("secure random source failed: %s", text));
    }
    uint64_t draw = 0;
    std::memcpy(&draw, bytes, sizeof draw);
    if (draw >= reject) return static_cast<int64_t>(draw % n);
  }
}

common::Result<value::FloatSeries> randomIntegers(const value::FloatSeries& bounds,
                                                  const ExecutionContext& execution) {
  constexpr double kTwo63 = 9223372036854775808.0;
  value::FloatSeries out = value::NewSeries(bounds.Len());
  for (size_t i = 0; i < bounds.Values.size(); ++i) {
    if (!bounds.Present(i)) continue;
    const double raw = bounds.Values[i];
    // NaN fails the last test because NaN != NaN, and the 2^63 cap keeps the cast below in range.
    if (raw < 1 || raw >= kTwo63 || raw != std::trunc(raw)) {
      return common::Fail(common::Errorf("RAND bound at bar %d must be a positive integer", i));
    }
    const auto bound = static_cast<int64_t>(raw);
    auto drawn = execution.RandomIntn ? execution.RandomIntn(bound) : cryptoIntn(bound);
    if (!drawn) return common::Fail(common::Errorf("RAND source at bar %d: %w", i, drawn.error()));
    if (*drawn < 0 || *drawn >= bound) {
      return common::Fail(common::Errorf("RAND source returned %d outside [0,%d) at bar %d", *drawn, bound, i));
    }
    out.Set(i, static_cast<double>(*drawn + 1));
  }
  return out;
}

}  // namespace runtime
