// Driver for kernels that recompute every window from its values: groups neighbouring bars
// with the same period so that their windows are computed side by side.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "formula/functions/common/periods.h"
#include "model/value/series.h"

namespace functions {

// Windows computed together. Each lane runs exactly the scalar sequence of operations, so the
// bits do not change; interleaving only hides the latency of the per-step division. The driver
// comes in two variants: the baseline one, and on processors with AVX2 one compiled for it,
// whose 4-wide vectors divide faster; vector operations round each element exactly as the
// scalar ones do and the variant enables no fused multiply-add, so both give the same bits.
inline constexpr int kWindowLanes = 8;
inline constexpr int kAvx2WindowLanes = 32;

// WINDOW_KERNEL goes after a kernel lambda's parameter list: the kernel is then compiled inside
// each variant of the driver, with that variant's instructions, rather than once on its own.
#define WINDOW_KERNEL __attribute__((always_inline))

// Lanes2 and Lanes4: doubles operated on element by element, as one register of the baseline
// and of the AVX2 variant. Running values kept in them stay in registers where an array of
// doubles goes through memory on every step.
using Lanes2 = double __attribute__((vector_size(16)));
using Lanes4 = double __attribute__((vector_size(32)));

// LanesOf<L>: the vector a kernel of L lanes runs on (the AVX2 variant alone runs 32 lanes).
template <int L>
using LanesOf = std::conditional_t<L == kAvx2WindowLanes, Lanes4, Lanes2>;

// windowKernelsUseAvx2: whether forEachWindow runs its AVX2 variant; set once from the
// processor, and switched by tests to compare both variants.
#if defined(__x86_64__) && defined(__GNUC__)
inline const bool kProcessorHasAvx2 = [] {
  __builtin_cpu_init();  // this may run before the constructors that would do it
  return __builtin_cpu_supports("avx2") != 0;
}();
#else
inline const bool kProcessorHasAvx2 = false;
#endif
inline bool windowKernelsUseAvx2 = kProcessorHasAvx2;

namespace detail {

template <int Lanes, class PeriodAt, class Kernel>
__attribute__((always_inline)) inline void windows(size_t n, const PeriodAt& periodAt,
                                                   const std::vector<int64_t>& absent, const Kernel& kernel,
                                                   value::FloatSeries& out) {
  auto eligible = [&](size_t i, int64_t& N) {
    if (!periodAt(i, N)) return false;
    const int64_t start = static_cast<int64_t>(i) - N + 1;
    return start >= 0 && absent[i + 1] == absent[static_cast<size_t>(start)];
  };
  auto store = [&](size_t i, double r) {
    if (std::isfinite(r)) out.Set(i, r);
  };
  size_t i = 0;
  while (i < n) {
    int64_t N = 0;
    if (!eligible(i, N)) {
      ++i;
      continue;
    }
    bool group = i + Lanes <= n;
    for (int j = 1; group && j < Lanes; ++j) {
      int64_t other = 0;
      group = eligible(i + j, other) && other == N;
    }
    const int64_t start = static_cast<int64_t>(i) - N + 1;
    if (group) {
      double r[Lanes];
      kernel.template operator()<Lanes>(start, N, r);
      for (int j = 0; j < Lanes; ++j) store(i + j, r[j]);
      i += Lanes;
    } else {
      double r[1];
      kernel.template operator()<1>(start, N, r);
      store(i, r[0]);
      ++i;
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
template <class PeriodAt, class Kernel>
__attribute__((target("avx2"))) void windowsAvx2(size_t n, const PeriodAt& periodAt,
                                                 const std::vector<int64_t>& absent, const Kernel& kernel,
                                                 value::FloatSeries& out) {
  windows<kAvx2WindowLanes>(n, periodAt, absent, kernel, out);
}
#endif

}  // namespace detail

// forEachWindow calls kernel.template operator()<L>(start, N, results) for L consecutive bars
// i.. whose windows [i-N+1, i] all fit in the data, have the same N and hold no absent bar
// (absent: counts from absentCounts), and stores each finite result at its bar; L is the
// variant's lane count, or 1. periodAt(i, N) gives the period of bar i, or false when the bar
// has none.
template <class PeriodAt, class Kernel>
void forEachWindow(size_t n, const PeriodAt& periodAt, const std::vector<int64_t>& absent, const Kernel& kernel,
                   value::FloatSeries& out) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (windowKernelsUseAvx2) return detail::windowsAvx2(n, periodAt, absent, kernel, out);
#endif
  detail::windows<kWindowLanes>(n, periodAt, absent, kernel, out);
}

// perBar adapts checked per-bar periods to the periodAt form of forEachWindow.
inline auto perBar(const Periods& periods) {
  return [&periods](size_t i, int64_t& N) {
    N = periods.Values[i];
    return periods.Valid[i] != 0;
  };
}

}  // namespace functions
