#pragma once
// A property that every input must keep. A broken one aborts, which libFuzzer reports
// as a crash and saves the input that caused it.
#include <cstdio>
#include <cstdlib>

namespace tavlo::fuzz {

[[noreturn]] inline void failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace tavlo::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::tavlo::fuzz::failed(#condition, __FILE__, __LINE__))
