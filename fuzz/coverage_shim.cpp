// Coverage feedback for libFuzzer from code that g++ instrumented with
// -fsanitize-coverage=trace-pc. g++ cannot emit libFuzzer's inline counters, so every
// instrumented block calls __sanitizer_cov_trace_pc; this turns those calls into edge
// counts (previous block, this block) in one table registered as libFuzzer's counters.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 16;

alignas(4096) std::uint8_t counters[kCounters];
// libFuzzer wants one (pc, flags) pair per counter; the "pcs" are just the slot numbers.
std::uintptr_t pcTable[2 * kCounters];
// The block that ran last on this thread, pre-shifted so that A->B and B->A differ.
thread_local std::uintptr_t previousBlock;

__attribute__((constructor)) void registerCounters() {
  for (std::size_t i = 0; i < kCounters; ++i) pcTable[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
  __sanitizer_cov_pcs_init(pcTable, pcTable + 2 * kCounters);
}

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  // Fibonacci hashing spreads nearby call sites over the whole table.
  const std::uintptr_t block = (pc * 0x9E3779B97F4A7C15ULL) >> (64 - 16);
  std::uint8_t& counter = counters[(block ^ previousBlock) & (kCounters - 1)];
  // Saturates: a count that wrapped to 0 would look like an edge never taken.
  counter += counter != 0xFF;
  previousBlock = block >> 1;
}

// g++ also traces floating-point comparisons, which libFuzzer 14 does not take; they
// give no guidance here, but must link.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
