// The fixture every plug-in test starts from: a host double and a fresh copy
// of the plug-in, started, with the log of the start cleared.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_double.h"
#include "host/poison.h"
#include "tests/methods.h"

namespace textcodecs_test {

using hostdouble::Host;
using hostdouble::ObjectRef;
using hostdouble::Plugin;
using hostdouble::StringRecord;

inline std::string PluginPath() {
  const char* path = getenv("TEXTCODECS_PLUGIN");
  return path && *path ? path : TEXTCODECS_PLUGIN_PATH;
}

// What one method call gave back, as the host sees it.
struct Outcome {
  bool nil = true;
  std::string bytes;
  uint32_t encoding = 0;
  int references = 0;
};

class PluginTest : public ::testing::Test {
 protected:
  // SetUp loads the plug-in and starts it. A test that shapes the host
  // before the start (a missing name, say) overrides SetUp to call only
  // LoadPlugin, and starts the plug-in itself once the host is ready.
  void LoadPlugin() {
    std::string error;
    plugin_ = Plugin::Load(PluginPath(), &error);
    ASSERT_TRUE(plugin_) << error;
  }
  void StartPlugin() {
    plugin_->Start();
    host_.ClearLog();
  }
  void SetUp() override {
    LoadPlugin();
    StartPlugin();
  }
  void TearDown() override { EXPECT_THAT(host_.Faults(), ::testing::IsEmpty()); }

  // Calls `method` on `input` twice, once into strings filled with each of
  // two patterns, so that a result byte the plug-in leaves unwritten shows.
  // Checks that the input gets its reference back, that the result carries
  // exactly one and that nothing was written outside it; then releases both.
  template <typename... Args>
  Outcome Run(std::string_view method, std::string_view input, Args... args) {
    Outcome first = RunOnce(0xA5, method, input, args...);
    Outcome second = RunOnce(0x5A, method, input, args...);
    EXPECT_EQ(first.bytes, second.bytes) << method << ": a result byte was left unwritten";
    return first;
  }

  template <typename... Args>
  Outcome RunOnce(uint8_t pattern, std::string_view method, std::string_view input, Args... args) {
    host_.SetFillPattern(pattern);
    StringRecord* in = host_.NewString(input);
    // Under AddressSanitizer the memory past the input is unreadable during
    // the call, so a read one byte past it is reported.
    uint8_t* tail = Host::Text(in) + input.size();
    const size_t poisoned = hostdouble::PoisonToBlockEnd(tail);
    StringRecord* out = host_.Call(method, in, args...);
    hostdouble::Unpoison(tail, poisoned);
    Outcome o;
    EXPECT_EQ(host_.References(in), 1) << method << ": the input's references were not restored";
    EXPECT_EQ(host_.Bytes(in), input) << method << ": the input was changed";
    if (out != nullptr) {
      o.nil = false;
      o.bytes = Host::Bytes(out);
      o.encoding = host_.EncodingOf(out);
      o.references = host_.References(out);
      EXPECT_EQ(o.references, 1) << method << ": the result must carry exactly one reference";
      EXPECT_TRUE(host_.Check(out)) << method << ": wrote outside the result";
      host_.Release(out);
    }
    host_.Release(in);
    EXPECT_EQ(host_.LiveStrings(), 0u) << method << ": a string was leaked";
    return o;
  }

  // Run for a method of kMethods, with the argument its kind takes.
  Outcome RunMethod(const Method& m, std::string_view input, int32_t lineWrap = 76, ObjectRef* encoding = nullptr) {
    switch (m.takes) {
      case Takes::kNothing:
        return Run(m.name, input);
      case Takes::kLineWrap:
        return Run(m.name, input, lineWrap);
      case Takes::kEncoding:
        break;
    }
    return Run(m.name, input, encoding);
  }

  std::string Encode64(std::string_view input, int32_t lineWrap = 76) {
    return Run("EncodeBase64", input, lineWrap).bytes;
  }
  std::string Decode(std::string_view method, std::string_view input) {
    return Run(method, input, static_cast<ObjectRef*>(nullptr)).bytes;
  }
  std::string Encode(std::string_view method, std::string_view input) { return Run(method, input).bytes; }

  Host host_;
  std::unique_ptr<Plugin> plugin_;
};

// Checks the fields a host reads from the record of `m`: its function, the
// reserved word left nil, its declaration and the flags word.
inline void ExpectRecordOf(const Method& m, const hostdouble::MethodRecord* r) {
  ASSERT_NE(r, nullptr) << m.record;
  EXPECT_NE(r->function, nullptr) << m.record;
  EXPECT_EQ(r->reserved, nullptr) << m.record;
  EXPECT_STREQ(r->declaration, m.declaration);
  EXPECT_EQ(r->flags, 4u) << m.record;
}

// Printable form of bytes for failure messages and tables.
inline std::string Printable(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

}  // namespace textcodecs_test
