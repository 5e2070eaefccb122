// A progress line on standard error for long runs: bytes read, of how many
// when the size is known, and the rate. It appears after the first second,
// changes at most twice a second, and is wiped at the end.
#pragma once

#include <stdint.h>

namespace textcodec {

class Progress {
 public:
  // Shows nothing unless `enabled`; `total` is the input's size, -1 when
  // unknown.
  Progress(bool enabled, int64_t total);
  ~Progress() { Finish(); }

  void Update(int64_t done);
  void Finish();

 private:
  bool enabled_;
  bool shown_ = false;
  int64_t total_;
  double start_;
  double last_ = 0;
};

}  // namespace textcodec
