// The host double's own checks: every plug-in test trusts it to notice a
// released or foreign string, a write outside a text and a leaked string,
// so each of those is shown to it here once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host_double.h"

namespace textcodecs_test {
namespace {

using hostdouble::Host;
using hostdouble::StringRecord;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

typedef void (*StringService)(StringRecord*);
typedef void (*TagService)(StringRecord*, uint32_t);

// The resolver's result is cast unchecked, so `name` must belong to a service that takes a record
// and nothing else. The encoding service has a second argument and is cast to TagService at its
// call.
StringService Service(const char* name) { return reinterpret_cast<StringService>(Host::resolver()(name)); }

// One deliberate error: `act` runs on a fresh host and must cause exactly one fault and leave no
// string alive, or the loop below fails.
struct Misuse {
  const char* name;
  std::function<void(Host&)> act;
  // Matched as a substring, so the host may word the rest of its message freely.
  const char* fault;
};

TEST(HostDoubleTest, RecordsEachMisuseOfAString) {
  const std::vector<Misuse> misuses = {
      {"a second release",
       [](Host& h) {
         StringRecord* s = h.NewString("abc");
         h.Release(s);
         // The first release gave up the only reference, so `s` is now a stale pointer.
         h.Release(s);
       },
       "Release of an unknown string"},
      {"a lock after the last release",
       [](Host& h) {
         StringRecord* s = h.NewString("abc");
         h.Release(s);
         Service("QOVALockString")(s);
       },
       "QOVALockString of an unknown string"},
      {"a lock of nil before any string is made", [](Host&) { Service("QOVALockString")(nullptr); },
       "QOVALockString of an unknown string"},
      {"an unlock of a record the host never made",
       [](Host&) {
         StringRecord foreign{0, nullptr, 0, 0};
         Service("QOVAUnlockString")(&foreign);
       },
       "QOVAUnlockString of an unknown string"},
      {"a tag on a pointer into the middle of a record",
       [](Host& h) {
         StringRecord* s = h.NewString("abc");
         // One word into a live record: the address lies inside memory the host owns, so only a
         // lookup by exact record start can refuse it.
         reinterpret_cast<TagService>(Host::resolver()(
             "QOVASetStringEncoding"))(reinterpret_cast<StringRecord*>(reinterpret_cast<char*>(s) + sizeof(uintptr_t)),
                                       0x0600);
         h.Release(s);
       },
       "QOVASetStringEncoding of an unknown string"},
      {"a write over the terminator",
       [](Host& h) {
         StringRecord* s = h.NewString("abc");
         // "abc" fills indexes 0 to 2, so index 3 is the terminator.
         Host::Text(s)[3] = 'd';
         EXPECT_FALSE(h.Check(s));
         // Put back so that the release finds the string whole and adds no second fault to the one
         // from Check.
         Host::Text(s)[3] = 0;
         h.Release(s);
       },
       "written outside its text"},
      {"a write into the guard past the terminator",
       [](Host& h) {
         StringRecord* s = h.NewString("abc");
         // Index 4 is the first byte past the terminator, so this is the sixteenth. Flipping a bit
         // changes it whatever it held, where storing a constant might not.
         Host::Text(s)[4 + 15] ^= 1;
         h.Release(s);  // the release looks at the guards too
       },
       "written outside its text"},
      {"a write over the host's byte before the text",
       [](Host& h) {
         StringRecord* s = h.NewString("");
         // Shows only if the host keeps a nonzero byte here.
         Host::Text(s)[-1] = 0;
         h.Release(s);
       },
       "written outside its text"},
      {"a write over the record's own words",
       [](Host& h) {
         StringRecord* s = h.NewString("abc");
         s->word2 = 0;
         h.Release(s);
       },
       "written outside its text"},
  };
  // Quiet as the tests' hosts run, and as the benchmarks' host runs
  // (recycled memory, no fill), whose services take their own short paths.
  for (bool benchmark : {false, true}) {
    for (const Misuse& m : misuses) {
      SCOPED_TRACE(std::string(m.name) + (benchmark ? ", benchmark host" : ""));
      Host host;
      host.SetLogging(false);
      host.SetRecycleMemory(benchmark);
      host.SetFillNewStrings(!benchmark);
      m.act(host);
      // ElementsAre with a single matcher also fails on a second report, so one misuse must not be
      // counted twice.
      EXPECT_THAT(host.Faults(), ElementsAre(HasSubstr(m.fault)));
      EXPECT_EQ(host.LiveStrings(), 0u);
    }
  }
}

TEST(HostDoubleTest, KnowsEveryStringItHoldsAndCountsThem) {
  // More strings than one chunk of records holds, released out of order:
  // every one is still known by its record and counted until its release.
  for (bool recycle : {false, true}) {
    SCOPED_TRACE(recycle ? "recycling memory" : "freeing memory");
    Host host;
    host.SetRecycleMemory(recycle);
    std::vector<StringRecord*> strings;
    // Lengths run from 0 to 39 and repeat, so empty strings are among them.
    for (int i = 0; i < 1000; ++i) strings.push_back(host.NewString(std::string(i % 40, 'x')));
    EXPECT_EQ(host.LiveStrings(), 1000u);
    for (size_t i = 0; i < strings.size(); i += 2) host.Release(strings[i]);
    EXPECT_EQ(host.LiveStrings(), 500u);
    // These land at indexes 1000 to 1299. Their 'y' bytes tell them from the older 'x' strings
    // should the two share memory by mistake.
    for (int i = 0; i < 300; ++i) strings.push_back(host.NewString(std::string(i % 40, 'y')));
    // The release comes last because the record may not be asked about after it.
    auto expectKnownThenRelease = [&](size_t i, const std::string& bytes) {
      EXPECT_EQ(host.References(strings[i]), 1) << "string " << i;
      EXPECT_TRUE(host.Check(strings[i])) << "string " << i;
      EXPECT_EQ(Host::Bytes(strings[i]), bytes) << "string " << i;
      host.Release(strings[i]);
    };
    // Odd indexes only: the even ones were released above and their pointers are stale.
    for (size_t i = 1; i < 1000; i += 2) expectKnownThenRelease(i, std::string(i % 40, 'x'));
    // The fill restarted at zero for this batch: index 1045 holds 45 % 40 = 5 characters.
    for (size_t i = 1000; i < strings.size(); ++i) expectKnownThenRelease(i, std::string((i - 1000) % 40, 'y'));
    EXPECT_EQ(host.LiveStrings(), 0u);
    EXPECT_THAT(host.Faults(), IsEmpty());
  }
}

TEST(HostDoubleTest, ADefinedStringKeepsTheBytesItShares) {
  Host host;
  host.SetLogging(false);
  typedef void (*(*LoadGlobal)(const char*, const char*))(void);
  typedef StringRecord* (*Define)(StringRecord*, hostdouble::ObjectRef*);
  // Two lookups: the resolver gives the loader, which then finds the method by its declaration.
  auto load = reinterpret_cast<LoadGlobal>(Host::resolver()("QOVALoadGlobalMethod"));
  auto define = reinterpret_cast<Define>(load(nullptr, hostdouble::kDefineEncodingDeclaration));
  ASSERT_NE(define, nullptr);
  StringRecord* s = host.NewString("abc");
  StringRecord* defined = define(s, host.Encoding(hostdouble::kEncodingUTF8));
  ASSERT_NE(defined, nullptr);
  // A new record even though the bytes are shared, hence two live strings.
  EXPECT_NE(defined, s);
  EXPECT_EQ(host.LiveStrings(), 2u);
  // The source goes first, so the checks below read bytes that only `defined` still holds.
  host.Release(s);
  EXPECT_EQ(Host::Bytes(defined), "abc");
  EXPECT_EQ(host.EncodingOf(defined), hostdouble::kEncodingUTF8);
  EXPECT_TRUE(host.Check(defined));
  host.Release(defined);
  EXPECT_EQ(host.LiveStrings(), 0u);
  EXPECT_THAT(host.Faults(), IsEmpty());
}

}  // namespace
}  // namespace textcodecs_test
