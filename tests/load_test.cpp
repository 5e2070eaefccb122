// Loading: the entry point, the version announcement and the six method
// definition records, as a host sees them.

#include <string.h>

#include <algorithm>

#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

using ::testing::ElementsAre;

class LoadTest : public PluginTest {
 protected:
  void SetUp() override { LoadPlugin(); }
};

const char* const kDeclarations[] = {
    "EncodeBase64(data As String, lineWrap As Integer = 76) As String",
    "DecodeBase64(data As String, encoding as TextEncoding = nil) As String",
    "EncodeQuotedPrintable(data As String) As String",
    "DecodeQuotedPrintable(data As String, encoding as TextEncoding = nil) As String",
    "EncodeURLComponent(data As String) As String",
    "DecodeURLComponent(data As String, encoding as TextEncoding = nil) As String",
};

TEST_F(LoadTest, AnnouncesVersionThenRegistersSixMethodsInOrder) {
  plugin_->Start();
  EXPECT_THAT(host_.Log(), ElementsAre("resolve RegisterPluginVersion -> found", "RegisterPluginVersion(8)",
                                       "resolve PluginRegisterMethod -> found",
                                       "PluginRegisterMethod(EncodeBase64)", "PluginRegisterMethod(DecodeBase64)",
                                       "PluginRegisterMethod(EncodeQuotedPrintable)",
                                       "PluginRegisterMethod(DecodeQuotedPrintable)",
                                       "PluginRegisterMethod(EncodeURLComponent)",
                                       "PluginRegisterMethod(DecodeURLComponent)"));
  EXPECT_EQ(host_.VersionAnnounced(), 8);
  ASSERT_EQ(host_.Registered().size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const hostdouble::MethodRecord* r = host_.Registered()[i];
    EXPECT_STREQ(r->declaration, kDeclarations[i]);
    EXPECT_EQ(r->reserved, nullptr);
    EXPECT_EQ(r->flags, 4u);
    EXPECT_NE(r->function, nullptr);
  }
}

TEST_F(LoadTest, RegistersTheExportedRecords) {
  plugin_->Start();
  const char* const names[] = {"EncodeBase64Method",          "DecodeBase64Method",
                               "EncodeQuotedPrintableMethod", "DecodeQuotedPrintableMethod",
                               "EncodeURLComponentMethod",    "DecodeURLComponentMethod"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(plugin_->Symbol(names[i]), static_cast<const void*>(host_.Registered()[i])) << names[i];
  }
}

TEST_F(LoadTest, RecordsAreFourWordsAsTheHostReadsThem) {
  // Read the raw words of one record, independent of any struct layout.
  auto* words = static_cast<const uintptr_t*>(plugin_->Symbol("EncodeURLComponentMethod"));
  ASSERT_NE(words, nullptr);
  EXPECT_NE(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(words[2]), "EncodeURLComponent(data As String) As String");
  uint32_t flags;
  memcpy(&flags, &words[3], sizeof flags);
  EXPECT_EQ(flags, 4u);
}

TEST_F(LoadTest, KeepsTheResolverInGResolver) {
  auto* resolver = static_cast<hostdouble::Resolver*>(plugin_->Symbol("gResolver"));
  ASSERT_NE(resolver, nullptr);
  EXPECT_EQ(*resolver, nullptr);
  plugin_->Start();
  EXPECT_EQ(*resolver, Host::resolver());
}

TEST_F(LoadTest, WithoutRegisterPluginVersionStillRegisters) {
  host_.Remove("RegisterPluginVersion");
  plugin_->Start();
  EXPECT_EQ(host_.VersionAnnounced(), 0);
  EXPECT_EQ(host_.Log()[0], "resolve RegisterPluginVersion -> nil");
  EXPECT_EQ(host_.Log()[1], "resolve PluginRegisterMethod -> found");
  EXPECT_EQ(host_.Registered().size(), 6u);
}

TEST_F(LoadTest, WithoutPluginRegisterMethodRegistersNothingAndAsksEachTime) {
  host_.Remove("PluginRegisterMethod");
  plugin_->Start();
  EXPECT_TRUE(host_.Registered().empty());
  // A nil answer is not remembered: each of the six registrations asks again.
  EXPECT_EQ(std::count(host_.Log().begin(), host_.Log().end(), "resolve PluginRegisterMethod -> nil"), 6);
}

}  // namespace
}  // namespace textcodecs_test
