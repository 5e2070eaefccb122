// The timing loop and the CSV row of the benchmark drivers (timer.cpp
// through the host double, core_timer.cpp on the codec core alone).
//
// Rows: label,case,size,ns_per_call,bytes_per_second,calls_per_second, where
// size and bytes are the input's, and for the calls of both drivers a
// seventh column, x_memcpy: the call's throughput over memcpy's on a buffer
// of the input's size, timed in rounds alternating with it (TimeAgainst). Each figure is
// the best of five rounds of at least min-time / 5 seconds (of ten rounds
// of min-time / 20 where alternating), after one warming call.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace textcodecs_bench {

inline double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Seconds per call of `body` over one round of at least `seconds`.
template <typename Body>
double TimeRound(double seconds, Body& body) {
  long calls = 0;
  double start = Now();
  double elapsed = 0;
  long batch = 1;
  while (elapsed < seconds) {
    for (long i = 0; i < batch; ++i) body();
    calls += batch;
    elapsed = Now() - start;
    if (batch < (1L << 20)) batch *= 2;
  }
  return elapsed / calls;
}

// Seconds per call of `body`, best of five timed rounds.
template <typename Body>
double TimePerCall(double minTime, Body body) {
  body();  // warm: first-use caches, page faults of the output
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const double t = TimeRound(minTime / 5, body);
    if (t < best) best = t;
  }
  return best;
}

// Seconds per call of `body` and of `reference`, best of ten rounds each,
// the rounds alternating: on a shared machine the load drifts over
// seconds, and a ratio of figures taken seconds apart drifts with it.
// (memcpy of 1 MiB itself moves by a fifth from round to round here, so
// more, shorter rounds give both a better chance at a quiet one.)
template <typename Body, typename Reference>
void TimeAgainst(double minTime, Body body, Reference reference, double* bodyTime, double* referenceTime) {
  body();
  reference();
  *bodyTime = *referenceTime = 1e30;
  for (int round = 0; round < 10; ++round) {
    const double b = TimeRound(minTime / 20, body);
    const double r = TimeRound(minTime / 20, reference);
    if (b < *bodyTime) *bodyTime = b;
    if (r < *referenceTime) *referenceTime = r;
  }
}

inline void Row(const std::string& label, const std::string& name, size_t size, double perCall) {
  printf("%s,%s,%zu,%.3f,%.6e,%.6e\n", label.c_str(), name.c_str(), size, perCall * 1e9, size / perCall, 1.0 / perCall);
  fflush(stdout);
}

// A row with the x_memcpy column: `memcpyPerCall` is memcpy of `size`
// bytes, timed alternating with the call.
inline void Row(const std::string& label, const std::string& name, size_t size, double perCall, double memcpyPerCall) {
  printf("%s,%s,%zu,%.3f,%.6e,%.6e,%.4f\n", label.c_str(), name.c_str(), size, perCall * 1e9, size / perCall,
         1.0 / perCall, memcpyPerCall / perCall);
  fflush(stdout);
}

// The flags both drivers take: --label NAME, --min-time SECONDS,
// --min-size and --max-size BYTES, --only SUBSTRING (of a row's case name),
// --plugin PATH where the driver loads one (`plugin` not null), and
// --fresh K, for the core timer: K different inputs taken in turn.
struct Flags {
  std::string label = sizeof(void*) == 4 ? "i386" : "native";
  std::string only;
  double minTime = 0.5;
  size_t minSize = 0;
  size_t maxSize = static_cast<size_t>(-1);
  size_t fresh = 1;

  bool Sized(size_t size) const { return size >= minSize && size <= maxSize; }
  bool Selected(const std::string& name) const { return only.empty() || name.find(only) != std::string::npos; }
};

// Reads the flags into `flags` (and `plugin`); false, with a message, on
// one it does not know.
inline bool ParseFlags(int argc, char** argv, Flags* flags, std::string* plugin = nullptr) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--plugin" && plugin != nullptr) *plugin = argv[i + 1];
    else if (flag == "--label") flags->label = argv[i + 1];
    else if (flag == "--min-time") flags->minTime = atof(argv[i + 1]);
    else if (flag == "--min-size") flags->minSize = strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--max-size") flags->maxSize = strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--only") flags->only = argv[i + 1];
    else if (flag == "--fresh" && plugin == nullptr && atoi(argv[i + 1]) >= 1) flags->fresh = atoi(argv[i + 1]);
    else {
      fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace textcodecs_bench
