// Loading: the entry point, the version announcement and the six method
// definition records, as a host sees them.

#include <string.h>

#include <algorithm>
#include <iterator>

#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

using ::testing::ElementsAreArray;

// Starts the plug-in against the host double and compares the host's log and registered records
// with kMethods. SetUp only loads, so a test calls Start itself, after removing names from the
// host or reading the state before the start. The log is not cleared, so its first entry is the
// first thing the start did.
class LoadTest : public PluginTest {
 protected:
  void SetUp() override { LoadPlugin(); }
};

TEST_F(LoadTest, AnnouncesVersionThenRegistersSixMethodsInOrder) {
  plugin_->Start();
  std::vector<std::string> expected = {"resolve RegisterPluginVersion -> found", "RegisterPluginVersion(8)",
                                       "resolve PluginRegisterMethod -> found"};
  // The resolver is asked for PluginRegisterMethod once before all six calls, so a found answer
  // must be kept between registrations.
  for (const Method& m : kMethods) expected.push_back("PluginRegisterMethod(" + std::string(m.name) + ")");
  EXPECT_THAT(host_.Log(), ElementsAreArray(expected));
  EXPECT_EQ(host_.VersionAnnounced(), 8);
  ASSERT_EQ(host_.Registered().size(), std::size(kMethods));
  for (size_t i = 0; i < std::size(kMethods); ++i) {
    ExpectRecordOf(kMethods[i], host_.Registered()[i]);
  }
}

TEST_F(LoadTest, RegistersTheExportedRecords) {
  plugin_->Start();
  ASSERT_EQ(host_.Registered().size(), std::size(kMethods));
  for (size_t i = 0; i < std::size(kMethods); ++i) {
    // Compares addresses: the host must be handed the exported record itself, not a copy with
    // equal fields.
    EXPECT_EQ(plugin_->Symbol(kMethods[i].record), static_cast<const void*>(host_.Registered()[i]))
        << kMethods[i].record;
  }
}

TEST_F(LoadTest, RecordsAreFourWordsAsTheHostReadsThem) {
  // The raw words of each record, independent of any struct layout.
  for (const Method& m : kMethods) {
    // No Start here, so the records must already be filled in once the plug-in is loaded.
    auto* words = static_cast<const uintptr_t*>(plugin_->Symbol(m.record));
    ASSERT_NE(words, nullptr) << m.record;
    EXPECT_NE(words[0], 0u) << m.record;
    EXPECT_EQ(words[1], 0u) << m.record;
    EXPECT_STREQ(reinterpret_cast<const char*>(words[2]), m.declaration);
    uint32_t flags;
    // The flags are 32 bits wide; where a word has 64, the other four bytes are not checked.
    memcpy(&flags, &words[3], sizeof flags);
    EXPECT_EQ(flags, 4u) << m.record;
  }
}

TEST_F(LoadTest, KeepsTheResolverInGResolver) {
  auto* resolver = static_cast<hostdouble::Resolver*>(plugin_->Symbol("gResolver"));
  ASSERT_NE(resolver, nullptr);
  // Holds only because SetUp has not started the plug-in.
  EXPECT_EQ(*resolver, nullptr);
  plugin_->Start();
  EXPECT_EQ(*resolver, Host::resolver());
}

TEST_F(LoadTest, WithoutRegisterPluginVersionStillRegisters) {
  host_.Remove("RegisterPluginVersion");
  plugin_->Start();
  EXPECT_EQ(host_.VersionAnnounced(), 0);
  EXPECT_EQ(host_.Log()[0], "resolve RegisterPluginVersion -> nil");
  // Directly after the nil answer, so no version call was logged in between.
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
