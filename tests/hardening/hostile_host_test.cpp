// Hostile and minimal hosts: a host that lacks each service in turn, one
// that knows no name at all, one that never passes a resolver, one whose
// QOVABuildString builds nothing, one without DefineEncoding; and records
// that claim a negative length. In every case each of the six methods, called
// through its record whether or not it was registered, must not crash, must
// not write through a missing result, must give its input's references back
// as far as the host lets it, and must give the result that the services it
// does have allow.

#include <algorithm>
#include <functional>

#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

// What a host offers, in the terms the expectations need.
struct HostShape {
  std::string name;
  std::function<void(Host&)> setup;
  bool passesResolver = true;
  bool buildsNothing = false;
  bool lacksDefineEncoding = false;
};

const std::string kInput = "Man =4A %41 TWFu\t\r\n\x80\xFF";

long CountStartingWith(const std::vector<std::string>& log, const std::string& prefix) {
  return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

std::vector<HostShape> Shapes() {
  std::vector<HostShape> shapes = {{"every service", [](Host&) {}}};
  for (const std::string& name : Host::EntryNames()) {
    shapes.push_back({"without " + name, [name](Host& h) { h.Remove(name); }});
  }
  shapes.push_back({"knowing no name", [](Host& h) {
                      for (const std::string& name : Host::EntryNames()) h.Remove(name);
                    }});
  shapes.push_back({"passing no resolver", [](Host&) {}, false});
  shapes.push_back({"whose QOVABuildString builds nothing", [](Host& h) { h.SetBuildStringFails(true); }, true, true});
  shapes.push_back({"without DefineEncoding", [](Host& h) { h.SetDefineEncodingAvailable(false); }, true, false, true});
  return shapes;
}

class HostileHostTest : public PluginTest {
 protected:
  void SetUp() override { LoadPlugin(); }
};

TEST_F(HostileHostTest, EveryMethodCopesWithWhatTheHostLacks) {
  for (const HostShape& shape : Shapes()) {
    SCOPED_TRACE("a host " + shape.name);
    // What the shaped host lets the plug-in do. The probe is made before the
    // real host is set up, since the last host made is the current one.
    bool locks = true, unlocks = true, tags = true, builds = true, defines = true;
    {
      Host probe;
      shape.setup(probe);
      probe.SetLogging(false);
      auto has = [&](const char* name) { return shape.passesResolver && probe.Lookup(name) != nullptr; };
      locks = has("QOVALockString");
      unlocks = has("QOVAUnlockString");
      tags = has("QOVASetStringEncoding");
      builds = has("QOVABuildString") && !shape.buildsNothing;
      defines = has("QOVALoadGlobalMethod") && !shape.lacksDefineEncoding;
    }
    Host host;
    std::string error;
    std::unique_ptr<Plugin> plugin = Plugin::Load(PluginPath(), &error);
    ASSERT_TRUE(plugin) << error;
    shape.setup(host);
    if (shape.passesResolver) {
      plugin->Start();
    } else {
      reinterpret_cast<hostdouble::PluginMainFn>(plugin->Symbol("QOVAPluginMain"))(nullptr);
    }
    for (const std::string& line : host.Log()) {
      if (line.rfind("resolve ", 0) != 0) continue;
      const std::string name = line.substr(8, line.find(' ', 8) - 8);
      EXPECT_NE(std::find(Host::EntryNames().begin(), Host::EntryNames().end(), name), Host::EntryNames().end())
          << "asked for an unknown name: " << line;
    }

    for (const Method& m : kMethods) {
      for (ObjectRef* encoding : {static_cast<ObjectRef*>(nullptr), host.Encoding(hostdouble::kEncodingUTF8)}) {
        if (!m.decoder() && encoding != nullptr) continue;
        SCOPED_TRACE(std::string(m.record) + (encoding ? " with an encoding" : ""));
        host.ClearLog();
        const size_t before = host.LiveStrings();
        StringRecord* in = host.NewString(kInput);
        const std::string inName = host.Name(in);
        StringRecord* out = CallRecord(*plugin, m, in, 76, encoding);
        // One lock and one unlock where the host has both. A host that
        // locks but cannot unlock keeps the plug-in's reference; one that
        // cannot lock gets no unlock either, so it keeps its own reference.
        EXPECT_EQ(CountStartingWith(host.Log(), "QOVALockString(" + inName + ")"), locks ? 1 : 0);
        EXPECT_EQ(CountStartingWith(host.Log(), "QOVAUnlockString(" + inName + ")"), locks && unlocks ? 1 : 0);
        EXPECT_EQ(host.References(in), locks && !unlocks ? 2 : 1);
        EXPECT_EQ(Host::Bytes(in), kInput);
        if (!builds) {
          EXPECT_EQ(out, nullptr);
          for (const std::string& line : host.Log()) {
            EXPECT_EQ(line.find("SetStringEncoding("), std::string::npos) << "tagged a missing result";
            EXPECT_EQ(line.find("DefineEncoding"), std::string::npos) << "defined a missing result";
          }
        } else {
          ASSERT_NE(out, nullptr);
          EXPECT_TRUE(host.Check(out));
          EXPECT_EQ(Host::Bytes(out), m.reference(kInput));
          EXPECT_EQ(host.References(out), 1);
          const uint32_t expected = m.decoder() ? (defines ? Host::CodeOf(encoding) : hostdouble::kEncodingUnknown)
                                                : (tags ? hostdouble::kEncodingASCII : hostdouble::kEncodingUnknown);
          EXPECT_EQ(host.EncodingOf(out), expected);
          host.Release(out);
        }
        while (host.References(in) > 0) host.Release(in);
        // The string handed to DefineEncoding stays when the host cannot
        // unlock it; nothing else may be left.
        const size_t kept = builds && m.decoder() && defines && !unlocks ? 1 : 0;
        EXPECT_EQ(host.LiveStrings(), before + kept);
      }
    }
    EXPECT_THAT(host.Faults(), ::testing::IsEmpty());
  }
}

TEST_F(HostileHostTest, ARecordClaimingANegativeLengthIsReadAsEmpty) {
  StartPlugin();
  for (int32_t claimed : {-1, -3, INT32_MIN}) {
    for (const Method& m : kMethods) {
      SCOPED_TRACE(std::string(m.record) + " claimed length " + std::to_string(claimed));
      StringRecord* in = host_.NewString("abc");
      Host::SetClaimedLength(in, claimed);
      StringRecord* out = CallRecord(*plugin_, m, in, 76, nullptr);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(Host::Bytes(out), "");
      EXPECT_TRUE(host_.Check(out));
      host_.Release(out);
      Host::SetClaimedLength(in, 3);
      EXPECT_EQ(host_.References(in), 1);
      host_.Release(in);
    }
  }
}

}  // namespace
}  // namespace textcodecs_test
