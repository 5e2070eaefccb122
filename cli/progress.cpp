/*
 * Redraws a single status line in place from the running byte count, with the rate averaged since
 * construction; `shown_` links drawing to wiping.
 */
#include "cli/progress.h"

#include <stdio.h>
#include <time.h>

namespace textcodec {
namespace {

double Now() {
  timespec t;
  // Monotonic, so setting the system clock cannot distort the elapsed time.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

Progress::Progress(bool enabled, int64_t total) : enabled_(enabled), total_(total), start_(Now()) {}

void Progress::Update(int64_t done) {
  if (!enabled_) return;
  double now = Now();
  // The one-second floor also keeps the rate's divisor away from zero.
  if (now - start_ < 1.0 || now - last_ < 0.5) return;
  last_ = now;
  double rate = static_cast<double>(done) / kMiB / (now - start_);
  if (total_ > 0) {
    // Trailing spaces cover leftovers when the text shrinks, as from 100 to 99 MiB/s.
    fprintf(stderr, "\rtextcodec: %.0f of %.0f MiB (%d%%), %.0f MiB/s   ", static_cast<double>(done) / kMiB,
            static_cast<double>(total_) / kMiB,
            static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total_)), rate);
  } else {
    fprintf(stderr, "\rtextcodec: %.0f MiB, %.0f MiB/s   ", static_cast<double>(done) / kMiB, rate);
  }
  shown_ = true;
}

void Progress::Finish() {
  // Makes the destructor's call harmless after an explicit one.
  if (!shown_) return;
  fprintf(stderr, "\r%60s\r", "");
  shown_ = false;
}

}  // namespace textcodec
