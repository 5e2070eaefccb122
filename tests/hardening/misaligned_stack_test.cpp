// On i386 a host may call the plug-in with its stack aligned to only four
// bytes, where the ABI the compiler assumes wants sixteen at every call.
// Every function the host calls goes through a thunk that misaligns the
// stack by 4, 8 or 12 bytes; each must still work, and must hand every host
// service it calls a properly aligned stack again: code compiled for the
// usual alignment (the host's, the C library's, any vector code in the
// plug-in) relies on it.

#include <stdint.h>

#include "tests/plugin_test.h"

#if defined(__i386__)

// uint32_t MisalignedCall(fn, offset, a0, a1): calls fn(a0, a1) so that its
// arguments start `offset` bytes below a 16-byte boundary (0 is the aligned
// call the ABI asks for).
asm(R"(
  .text
  .p2align 4
  .type MisalignedCall, @function
MisalignedCall:
  pushl %ebp
  movl %esp, %ebp
  movl 8(%ebp), %eax
  movl 12(%ebp), %ecx
  andl $-16, %esp
  subl $8, %esp
  subl %ecx, %esp
  pushl 20(%ebp)
  pushl 16(%ebp)
  call *%eax
  movl %ebp, %esp
  popl %ebp
  ret
  .size MisalignedCall, .-MisalignedCall
)");
extern "C" uint32_t MisalignedCall(void (*fn)(void), uint32_t offset, uint32_t a0, uint32_t a1);

namespace textcodecs_test {
namespace {

// The host services the plug-in is given in this test: each notes whether
// its arguments arrived 16-byte aligned, then passes the call on to the host
// double's own service.
struct Watch {
  static std::vector<std::string>& Misaligned() {
    static std::vector<std::string> calls;
    return calls;
  }
  // How far off the plug-in's caller put the stack, for the record.
  static uint32_t& Offset() {
    static uint32_t offset = 0;
    return offset;
  }
  // `arguments` is where the caller's arguments start (the call frame
  // address): 16-byte aligned when the caller keeps the ABI.
  static void Note(const char* service, const void* arguments) {
    if (reinterpret_cast<uintptr_t>(arguments) % 16 != 0) {
      Misaligned().push_back(std::string(service) + " (caller off by " + std::to_string(Offset()) + ")");
    }
  }
  static void* Real(const char* name) { return Host::resolver()(name); }
  template <typename Fn>
  static Fn RealAs(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(Real(name)));
  }

  __attribute__((noinline)) static void RegisterPluginVersion(int32_t version) {
    Note("RegisterPluginVersion", __builtin_dwarf_cfa());
    RealAs<void (*)(int32_t)>("RegisterPluginVersion")(version);
  }
  __attribute__((noinline)) static void PluginRegisterMethod(hostdouble::MethodRecord* r) {
    Note("PluginRegisterMethod", __builtin_dwarf_cfa());
    RealAs<void (*)(hostdouble::MethodRecord*)>("PluginRegisterMethod")(r);
  }
  __attribute__((noinline)) static StringRecord* BuildString(const char* bytes, int32_t length) {
    Note("QOVABuildString", __builtin_dwarf_cfa());
    return RealAs<StringRecord* (*)(const char*, int32_t)>("QOVABuildString")(bytes, length);
  }
  __attribute__((noinline)) static void LockString(StringRecord* s) {
    Note("QOVALockString", __builtin_dwarf_cfa());
    RealAs<void (*)(StringRecord*)>("QOVALockString")(s);
  }
  __attribute__((noinline)) static void UnlockString(StringRecord* s) {
    Note("QOVAUnlockString", __builtin_dwarf_cfa());
    RealAs<void (*)(StringRecord*)>("QOVAUnlockString")(s);
  }
  __attribute__((noinline)) static void SetStringEncoding(StringRecord* s, uint32_t code) {
    Note("QOVASetStringEncoding", __builtin_dwarf_cfa());
    RealAs<void (*)(StringRecord*, uint32_t)>("QOVASetStringEncoding")(s, code);
  }
  typedef StringRecord* (*DefineEncodingFn)(StringRecord*, ObjectRef*);
  static DefineEncodingFn& RealDefineEncoding() {
    static DefineEncodingFn fn = nullptr;
    return fn;
  }
  __attribute__((noinline)) static StringRecord* DefineEncoding(StringRecord* s, ObjectRef* encoding) {
    Note("DefineEncoding", __builtin_dwarf_cfa());
    return RealDefineEncoding()(s, encoding);
  }
  __attribute__((noinline)) static void (*LoadGlobalMethod(const char* module, const char* declaration))(void) {
    Note("QOVALoadGlobalMethod", __builtin_dwarf_cfa());
    auto real = RealAs<void (*(*)(const char*, const char*))(void)>("QOVALoadGlobalMethod")(module, declaration);
    if (real == nullptr) return nullptr;
    RealDefineEncoding() = reinterpret_cast<DefineEncodingFn>(real);
    return reinterpret_cast<void (*)(void)>(DefineEncoding);
  }

  __attribute__((noinline)) static void* Resolve(const char* name) {
    Note("resolver", __builtin_dwarf_cfa());
    const std::pair<const char*, void (*)(void)> kServices[] = {
        {"RegisterPluginVersion", reinterpret_cast<void (*)(void)>(RegisterPluginVersion)},
        {"PluginRegisterMethod", reinterpret_cast<void (*)(void)>(PluginRegisterMethod)},
        {"QOVABuildString", reinterpret_cast<void (*)(void)>(BuildString)},
        {"QOVALockString", reinterpret_cast<void (*)(void)>(LockString)},
        {"QOVAUnlockString", reinterpret_cast<void (*)(void)>(UnlockString)},
        {"QOVASetStringEncoding", reinterpret_cast<void (*)(void)>(SetStringEncoding)},
        {"QOVALoadGlobalMethod", reinterpret_cast<void (*)(void)>(LoadGlobalMethod)},
    };
    if (Real(name) == nullptr) return nullptr;
    for (const auto& [service, fn] : kServices) {
      if (strcmp(service, name) == 0) return reinterpret_cast<void*>(fn);
    }
    return nullptr;
  }
};

uint32_t Word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

class MisalignedStackTest : public PluginTest {
 protected:
  void SetUp() override {
    LoadPlugin();
    Watch::Misaligned().clear();
  }
};

TEST_F(MisalignedStackTest, EveryEntryPointWorksAndRealignsForTheHost) {
  // Long enough for any bulk path of the codecs, with every byte value.
  std::string input;
  for (int i = 0; i < 1024; ++i) input += static_cast<char>(i % 7 == 0 ? '=' : i % 5 == 0 ? '%' : i * 37);
  input += "TWFu %41 =4A\r\n";

  // The entry point, misaligned, with a resolver that watches every service.
  auto main = reinterpret_cast<void (*)(void)>(plugin_->Symbol("QOVAPluginMain"));
  Watch::Offset() = 4;
  MisalignedCall(main, 4, Word(reinterpret_cast<void*>(Watch::Resolve)), 0);
  ASSERT_EQ(host_.Registered().size(), 6u);
  EXPECT_EQ(host_.VersionAnnounced(), 8);
  Watch::Offset() = 12;
  MisalignedCall(reinterpret_cast<void (*)(void)>(plugin_->Symbol("PluginEntry")), 12, 0, 0);
  EXPECT_EQ(host_.Registered().size(), 12u);

  ObjectRef* utf8 = host_.Encoding(hostdouble::kEncodingUTF8, "UTF-8");
  for (uint32_t offset : {0u, 4u, 8u, 12u}) {
    Watch::Offset() = offset;
    for (const Method& m : kMethods) {
      SCOPED_TRACE(std::string(m.record) + " called " + std::to_string(offset) + " bytes off alignment");
      auto* record = static_cast<const hostdouble::MethodRecord*>(plugin_->Symbol(m.record));
      StringRecord* in = host_.NewString(input);
      const uint32_t second = m.takes == Takes::kLineWrap ? 76u : m.decoder() ? Word(utf8) : 0u;
      auto* out = reinterpret_cast<StringRecord*>(MisalignedCall(record->function, offset, Word(in), second));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Host::Bytes(out), m.reference(input));
      EXPECT_EQ(host_.References(in), 1);
      EXPECT_TRUE(host_.Check(out));
      host_.Release(out);
      host_.Release(in);
    }
  }
  EXPECT_THAT(Watch::Misaligned(), ::testing::IsEmpty()) << "host services called on a misaligned stack";
}

}  // namespace
}  // namespace textcodecs_test

#else

TEST(MisalignedStackTest, OnlyMattersOnI386) { GTEST_SKIP() << "the 64-bit ABI keeps the stack aligned"; }

#endif
