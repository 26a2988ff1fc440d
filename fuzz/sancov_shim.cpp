// Coverage for libFuzzer from g++'s basic-block calls. g++ instruments each basic block with a
// call to __sanitizer_cov_trace_pc, which libFuzzer no longer counts; the link redirects those
// calls here (-Wl,--wrap), and each bumps an 8-bit counter picked by where the call sits in the
// program, in a table registered with libFuzzer at start-up like clang's inline counters.
#include <cstddef>
#include <cstdint>

extern "C" {

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

// The start of the program's image, from the linker: the targets are position-independent and
// load at a random address, so a call is numbered by its offset from here, which every process
// (the workers of -fork, the runs of -merge) shares.
extern const char __executable_start[];

namespace {
constexpr size_t kSlots = size_t{1} << 18;
uint8_t counters[kSlots];
uintptr_t pcs[2 * kSlots];  // a pseudo PC per slot and its flags, for libFuzzer's tables
}  // namespace

void __wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) -
                  reinterpret_cast<uintptr_t>(__executable_start);
  ++counters[(pc ^ (pc >> 18)) & (kSlots - 1)];
}

// Floating-point comparisons: g++ reports them, libFuzzer has no use for them.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

__attribute__((constructor)) static void registerCounters() {
  for (size_t i = 0; i < kSlots; ++i) pcs[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pcs, pcs + 2 * kSlots);
}

}  // extern "C"
