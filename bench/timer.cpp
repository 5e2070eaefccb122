// The timing driver: measures every case of workload.h through the host
// double, plus memcpy of the same sizes, and prints one CSV row per
// measurement; a case's row has the x_memcpy column, timed in rounds
// alternating with memcpy of the input's size (its own row is timed alone,
// for the plot). It links nothing but the host double, so it builds in the
// 32-bit tree too, where Google Benchmark and the peers are not available.
//
//   textcodecs_timer [--plugin PATH] [--label NAME] [--min-time SECONDS]
//                    [--min-size BYTES] [--max-size BYTES] [--only SUBSTRING]
//
// Rows and timing: bench/timing.h.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/timing.h"
#include "bench/workload.h"

using namespace textcodecs_bench;

int main(int argc, char** argv) {
  std::string plugin = TEXTCODECS_PLUGIN_PATH;
  Flags flags;
  if (!ParseFlags(argc, argv, &flags, &plugin)) return 2;
  const std::string& label = flags.label;
  const double minTime = flags.minTime;
  static Bench bench;
  std::string error;
  if (!bench.Load(plugin, &error)) {
    fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), error.c_str());
    return 1;
  }
  for (size_t size : Sizes()) {
    if (!flags.Sized(size)) continue;
    std::vector<char> from(size, 'a'), to(size);
    const auto copy = [&] {
      memcpy(to.data(), from.data(), size);
      __asm__ volatile("" : : "r"(to.data()) : "memory");
    };
    if (flags.Selected("memcpy")) Row(label, "memcpy", size, TimePerCall(minTime, copy));
    for (const Case& c : Cases()) {
      if (!flags.Selected(c.name)) continue;
      const MethodRecord* record = bench.Record(c.method);
      std::string input = bench.Input(c.data, size);
      StringRecord* in = bench.host().NewString(input);
      double t, memcpyTime;
      TimeAgainst(minTime, [&] { bench.Call(c, record, in); }, copy, &t, &memcpyTime);
      bench.host().Release(in);
      Row(label, c.name, size, t, memcpyTime);
    }
  }
  return 0;
}
