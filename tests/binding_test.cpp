// Lazy binding of host services and the host-call discipline every method
// shares: what is asked of the resolver and when, the order of host calls,
// references, and what happens when the host lacks something.

#include <algorithm>

#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using BindingTest = PluginTest;

long CountOf(const std::vector<std::string>& log, const std::string& line) {
  return std::count(log.begin(), log.end(), line);
}

// The host calls of a few calls in a row on one input, from a fresh start:
// each service is looked up on its first use only, in the order the frame
// uses them (lock, build, unlock, then the encoder's tag or the decoder's
// DefineEncoding, whose argument is dropped afterwards).
struct CallStep {
  const char* method;
  std::string bytes;             // the result
  std::vector<std::string> log;  // the host calls it makes
};
struct CallSequence {
  const char* name;
  std::string input;
  std::vector<CallStep> steps;
};

// Names the sequence in failure messages, in place of its bytes.
void PrintTo(const CallSequence& s, std::ostream* os) { *os << s.name; }

const std::string kDefineEncodingLookup =
    "QOVALoadGlobalMethod(nil, \"DefineEncoding( s as String, enc as TextEncoding ) as String\") -> found";

const CallSequence kSequences[] = {
    {"EncodeBase64BindsFourServicesInOrderAndTheSecondCallNone",
     "Man",
     {{"EncodeBase64",
       "TWFu",
       {"resolve QOVALockString -> found", "QOVALockString(s1) refs=2", "resolve QOVABuildString -> found",
        "QOVABuildString(nil, 4) -> s2", "resolve QOVAUnlockString -> found", "QOVAUnlockString(s1) refs=1",
        "resolve QOVASetStringEncoding -> found", "QOVASetStringEncoding(s2, 0x0600)"}},
      {"EncodeBase64",
       "TWFu",
       {"QOVALockString(s1) refs=2", "QOVABuildString(nil, 4) -> s3", "QOVAUnlockString(s1) refs=1",
        "QOVASetStringEncoding(s3, 0x0600)"}}}},
    {"DecodeBase64HandsItsResultToDefineEncodingAndDropsItAndTheSecondCallLooksUpNone",
     "TWFu",
     {{"DecodeBase64",
       "Man",
       {"resolve QOVALockString -> found", "QOVALockString(s1) refs=2", "resolve QOVABuildString -> found",
        "QOVABuildString(nil, 3) -> s2", "resolve QOVAUnlockString -> found", "QOVAUnlockString(s1) refs=1",
        "resolve QOVALoadGlobalMethod -> found", kDefineEncodingLookup, "DefineEncoding(s2, UTF-8) -> s3",
        "QOVAUnlockString(s2) refs=0"}},
      {"DecodeBase64",
       "Man",
       {"QOVALockString(s1) refs=2", "QOVABuildString(nil, 3) -> s4", "QOVAUnlockString(s1) refs=1",
        "DefineEncoding(s4, UTF-8) -> s5", "QOVAUnlockString(s4) refs=0"}}}},
    {"QuotedPrintableDecoderThenEncoderBindsTheTagOnlyWhenFirstNeeded",
     "=41=42",
     {{"DecodeQuotedPrintable",
       "AB",
       {"resolve QOVALockString -> found", "QOVALockString(s1) refs=2", "resolve QOVABuildString -> found",
        "QOVABuildString(nil, 2) -> s2", "resolve QOVAUnlockString -> found", "QOVAUnlockString(s1) refs=1",
        "resolve QOVALoadGlobalMethod -> found", kDefineEncodingLookup, "DefineEncoding(s2, UTF-8) -> s3",
        "QOVAUnlockString(s2) refs=0"}},
      {"EncodeQuotedPrintable",
       "=3D41=3D42",
       {"QOVALockString(s1) refs=2", "QOVABuildString(nil, 10) -> s4", "QOVAUnlockString(s1) refs=1",
        "resolve QOVASetStringEncoding -> found", "QOVASetStringEncoding(s4, 0x0600)"}}}},
    {"EncodeURLComponentBindsFourServicesInOrder",
     "a b",
     {{"EncodeURLComponent",
       "a%20b",
       {"resolve QOVALockString -> found", "QOVALockString(s1) refs=2", "resolve QOVABuildString -> found",
        "QOVABuildString(nil, 5) -> s2", "resolve QOVAUnlockString -> found", "QOVAUnlockString(s1) refs=1",
        "resolve QOVASetStringEncoding -> found", "QOVASetStringEncoding(s2, 0x0600)"}}}},
};

class HostCallTest : public PluginTest, public ::testing::WithParamInterface<CallSequence> {};

TEST_P(HostCallTest, FollowTheFrame) {
  ObjectRef* utf8 = host_.Encoding(hostdouble::kEncodingUTF8, "UTF-8");
  StringRecord* in = host_.NewString(GetParam().input);
  for (const CallStep& step : GetParam().steps) {
    SCOPED_TRACE(step.method);
    const Method& m = MethodNamed(step.method);
    host_.ClearLog();
    StringRecord* out = CallMethod(host_, m, in, 76, utf8);
    EXPECT_THAT(host_.Log(), ElementsAreArray(step.log));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Host::Bytes(out), step.bytes);
    EXPECT_EQ(host_.EncodingOf(out), m.decoder() ? hostdouble::kEncodingUTF8 : hostdouble::kEncodingASCII);
    EXPECT_EQ(host_.References(out), 1);
    host_.Release(out);
  }
  host_.Release(in);
}

INSTANTIATE_TEST_SUITE_P(Sequences, HostCallTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<CallSequence>& info) { return info.param.name; });

TEST_F(BindingTest, NilInputMakesNoLookupAndNoCall) {
  ObjectRef* utf8 = host_.Encoding(hostdouble::kEncodingUTF8, "UTF-8");
  for (const Method& m : kMethods) EXPECT_EQ(CallMethod(host_, m, nullptr, 76, utf8), nullptr) << m.name;
  EXPECT_THAT(host_.Log(), IsEmpty());
}

TEST_F(BindingTest, NameAnsweredNilTwiceIsAskedThreeTimesThenNeverAgain) {
  host_.AnswerNilFor("QOVASetStringEncoding", 2);
  StringRecord* in = host_.NewString("a");
  for (int i = 0; i < 4; ++i) {
    StringRecord* out = host_.Call("EncodeURLComponent", in);
    // Untagged while the host lacks the service, tagged once it has it.
    EXPECT_EQ(host_.EncodingOf(out), i < 2 ? hostdouble::kEncodingUnknown : hostdouble::kEncodingASCII);
    host_.Release(out);
  }
  EXPECT_EQ(CountOf(host_.Log(), "resolve QOVASetStringEncoding -> nil"), 2);
  EXPECT_EQ(CountOf(host_.Log(), "resolve QOVASetStringEncoding -> found"), 1);
  EXPECT_EQ(CountOf(host_.Log(), "resolve QOVALockString -> found"), 1);
  host_.Release(in);
}

TEST_F(BindingTest, DefineEncodingIsLookedUpOnceForAllThreeDecoders) {
  StringRecord* in = host_.NewString("a%20b");
  for (const Method& m : kMethods) {
    if (m.decoder()) host_.Release(CallMethod(host_, m, in, 76, nullptr));
  }
  EXPECT_EQ(CountOf(host_.Log(), "resolve QOVALoadGlobalMethod -> found"), 1);
  EXPECT_EQ(std::count_if(host_.Log().begin(), host_.Log().end(),
                          [](const std::string& l) { return l.rfind("QOVALoadGlobalMethod(", 0) == 0; }),
            1);
  // The encoding left out reaches DefineEncoding as nil.
  EXPECT_EQ(CountOf(host_.Log(), "DefineEncoding(s2, nil) -> s3"), 1);
  host_.Release(in);
}

TEST_F(BindingTest, WithoutDefineEncodingEachDecoderCallLooksAgainAndReturnsItsOwnString) {
  host_.SetDefineEncodingAvailable(false);
  StringRecord* in = host_.NewString("=41");
  for (int i = 0; i < 3; ++i) {
    host_.ClearLog();
    StringRecord* out = host_.Call("DecodeQuotedPrintable", in, host_.Encoding(hostdouble::kEncodingLatin1));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Host::Bytes(out), "A");
    EXPECT_EQ(host_.References(out), 1);  // the built string, never unlocked by the plug-in
    EXPECT_EQ(host_.Log().back(),
              "QOVALoadGlobalMethod(nil, \"DefineEncoding( s as String, enc as TextEncoding ) "
              "as String\") -> nil");
    host_.Release(out);
  }
  host_.Release(in);
}

TEST_F(BindingTest, WithoutQOVALoadGlobalMethodDecodersStillReturnTheirString) {
  host_.Remove("QOVALoadGlobalMethod");
  EXPECT_EQ(Decode("DecodeURLComponent", "%41"), "A");
  EXPECT_EQ(CountOf(host_.Log(), "resolve QOVALoadGlobalMethod -> nil"), 2);
}

TEST_F(BindingTest, WhenTheHostBuildsNoStringNothingIsWrittenAndTheInputIsUnlocked) {
  host_.SetBuildStringFails(true);
  StringRecord* in = host_.NewString("abc");
  ObjectRef* utf8 = host_.Encoding(hostdouble::kEncodingUTF8, "UTF-8");
  for (const Method& m : kMethods) {
    host_.ClearLog();
    EXPECT_EQ(CallMethod(host_, m, in, 76, utf8), nullptr) << m.name;
    // No tag and no DefineEncoding: the last call is the unlock.
    EXPECT_EQ(host_.Log().back(), "QOVAUnlockString(s1) refs=1") << m.name;
    EXPECT_EQ(host_.References(in), 1);
  }
  host_.Release(in);
}

TEST_F(BindingTest, WithoutBuildStringMethodsReturnNilAndKeepAsking) {
  host_.Remove("QOVABuildString");
  StringRecord* in = host_.NewString("abc");
  EXPECT_EQ(host_.Call("EncodeQuotedPrintable", in), nullptr);
  EXPECT_EQ(host_.Call("DecodeURLComponent", in, static_cast<ObjectRef*>(nullptr)), nullptr);
  EXPECT_EQ(CountOf(host_.Log(), "resolve QOVABuildString -> nil"), 2);
  EXPECT_EQ(host_.References(in), 1);
  host_.Release(in);
}

TEST_F(BindingTest, WithoutLockAndUnlockMethodsStillWork) {
  host_.Remove("QOVALockString");
  host_.Remove("QOVAUnlockString");
  StringRecord* in = host_.NewString("a b");
  StringRecord* encoded = host_.Call("EncodeURLComponent", in);
  EXPECT_EQ(Host::Bytes(encoded), "a%20b");
  StringRecord* decoded = host_.Call("DecodeURLComponent", encoded, static_cast<ObjectRef*>(nullptr));
  EXPECT_EQ(Host::Bytes(decoded), "a b");
  EXPECT_EQ(host_.References(in), 1);
  // The host that cannot unlock keeps the string DefineEncoding was given.
  EXPECT_EQ(host_.LiveStrings(), 4u);
}

TEST_F(BindingTest, WithoutLockTheInputIsNotUnlocked) {
  // The host took no reference for the plug-in, so an unlock would drop the
  // host's own and free the input under it.
  host_.Remove("QOVALockString");
  StringRecord* in = host_.NewString("a b");
  StringRecord* out = host_.Call("EncodeQuotedPrintable", in);
  EXPECT_EQ(Host::Bytes(out), "a b");
  EXPECT_EQ(host_.References(in), 1);
  EXPECT_EQ(CountOf(host_.Log(), "QOVAUnlockString(s1) refs=0"), 0);
  host_.Release(out);
  host_.Release(in);
}

TEST_F(BindingTest, ResultTooLongForAHostStringIsRefusedBeforeAnyBuild) {
  // A record claiming the longest length: its Base64 form cannot be a host
  // string, and the plug-in must see so without reading a byte.
  StringRecord* in = host_.NewString("abc");
  Host::SetClaimedLength(in, 0x7FFFFFFF);
  EXPECT_EQ(host_.Call("EncodeBase64", in, 76), nullptr);
  EXPECT_EQ(host_.Call("EncodeBase64", in, 0), nullptr);
  EXPECT_THAT(host_.Log(), ElementsAre("resolve QOVALockString -> found", "QOVALockString(s1) refs=2",
                                       "resolve QOVAUnlockString -> found", "QOVAUnlockString(s1) refs=1",
                                       "QOVALockString(s1) refs=2", "QOVAUnlockString(s1) refs=1"));
  Host::SetClaimedLength(in, 3);
  host_.Release(in);
}

}  // namespace
}  // namespace textcodecs_test
