// The parameter of the kernel suites: a kernel set, and a fixture that
// finds its table. Every suite runs for every set it names, whatever the
// CPU: a set the CPU cannot run is skipped, but one whose instructions the
// compiler's own CPU query reports while the dispatcher does not offer it
// fails, so a wrong feature detection cannot make the cases vanish.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "codecs/kernels.h"

namespace kernel_param {

using textcodecs::Kernel;
using textcodecs::KernelTable;

// Whether this CPU has the instructions of `kernel`, asked independently of
// the dispatcher's own detection.
inline bool CpuRuns(Kernel kernel) {
  __builtin_cpu_init();
  switch (kernel) {
    case Kernel::kAVX2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case Kernel::kSSSE3:
      return __builtin_cpu_supports("ssse3");
    case Kernel::kPlain:
      return true;
  }
  return false;
}

inline std::string Name(const testing::TestParamInfo<Kernel>& info) { return textcodecs::KernelName(info.param); }

// The vector sets, for suites whose reference is the plain walk itself.
inline const Kernel kVectorKernels[] = {Kernel::kSSSE3, Kernel::kAVX2};

class KernelSuite : public testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    table_ = textcodecs::KernelTableFor(GetParam());
    if (table_ == nullptr) {
      ASSERT_FALSE(CpuRuns(GetParam())) << "this CPU has the instructions of " << textcodecs::KernelName(GetParam())
                                        << " but the dispatcher does not offer the kernel";
      GTEST_SKIP() << "this CPU cannot run " << textcodecs::KernelName(GetParam());
    }
  }

  const KernelTable* table_ = nullptr;
};

}  // namespace kernel_param
