// The timing loop and the CSV row of the benchmark drivers (timer.cpp
// through the host double, core_timer.cpp on the codec core alone).
//
// Rows: label,case,size,ns_per_call,bytes_per_second,calls_per_second, where
// size and bytes are the input's. Each figure is the best of five rounds of
// at least min-time / 5 seconds, after one warming call.
#pragma once

#include <stdio.h>
#include <time.h>

#include <string>

namespace textcodecs_bench {

inline double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds per call of `body`, best of five timed rounds.
template <typename Body>
double TimePerCall(double minTime, Body body) {
  body();  // warm: first-use caches, page faults of the output
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    long calls = 0;
    double start = Now();
    double elapsed = 0;
    long batch = 1;
    while (elapsed < minTime / 5) {
      for (long i = 0; i < batch; ++i) body();
      calls += batch;
      elapsed = Now() - start;
      if (batch < (1L << 20)) batch *= 2;
    }
    if (elapsed / calls < best) best = elapsed / calls;
  }
  return best;
}

inline void Row(const std::string& label, const std::string& name, size_t size, double perCall) {
  printf("%s,%s,%zu,%.3f,%.6e,%.6e\n", label.c_str(), name.c_str(), size, perCall * 1e9, size / perCall,
         1.0 / perCall);
  fflush(stdout);
}

}  // namespace textcodecs_bench
