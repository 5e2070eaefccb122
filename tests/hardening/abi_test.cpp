// The built plug-in as a host's loader sees it, read from its ELF file:
// exactly nine exported names, the C library as its only dependency and the
// only provider of what it imports, no SONAME, nothing that runs at load or
// unload, no text relocations; and the six records readable by name before
// any call.
//
// An instrumented build (sanitizers) carries its runtime's hooks and module
// constructors, so the file-level checks apply to the plain builds only.

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "tests/plugin_test.h"

namespace textcodecs_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// What the tests need of the file: its dynamic section, its dynamic symbols
// and its program headers.
struct ElfImage {
  std::string bytes;
  std::vector<ElfW(Phdr)> segments;
  std::vector<ElfW(Dyn)> dynamic;
  struct Symbol {
    std::string name;
    unsigned char type;
    unsigned char binding;
    bool defined;
    size_t size;
  };
  std::vector<Symbol> symbols;
  std::string dynamicStrings;

  template <typename T>
  T At(size_t offset) const {
    T value;
    memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }

  std::string DynamicString(size_t offset) const { return std::string(dynamicStrings.c_str() + offset); }

  // Values of every dynamic entry with this tag.
  std::vector<ElfW(Addr)> Entries(ElfW(Sxword) tag) const {
    std::vector<ElfW(Addr)> values;
    for (const ElfW(Dyn) & d : dynamic) {
      if (d.d_tag == tag) values.push_back(d.d_un.d_val);
    }
    return values;
  }
};

// Reads the file; sets *error on a malformed or foreign one.
ElfImage ReadElf(const std::string& path, std::string* error) {
  ElfImage image;
  std::ifstream in(path, std::ios::binary);
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (image.bytes.size() < sizeof(ElfW(Ehdr)) || memcmp(image.bytes.data(), ELFMAG, SELFMAG) != 0) {
    *error = "not an ELF file: " + path;
    return image;
  }
  const auto header = image.At<ElfW(Ehdr)>(0);
  if (header.e_ident[EI_CLASS] != (sizeof(void*) == 4 ? ELFCLASS32 : ELFCLASS64) || header.e_type != ET_DYN) {
    *error = "not a shared object of this build's word size";
    return image;
  }
  for (size_t i = 0; i < header.e_phnum; ++i) {
    image.segments.push_back(image.At<ElfW(Phdr)>(header.e_phoff + i * header.e_phentsize));
  }
  std::vector<ElfW(Shdr)> sections;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    sections.push_back(image.At<ElfW(Shdr)>(header.e_shoff + i * header.e_shentsize));
  }
  for (const ElfW(Shdr) & s : sections) {
    if (s.sh_type == SHT_DYNAMIC) {
      for (size_t at = 0; at + sizeof(ElfW(Dyn)) <= s.sh_size; at += sizeof(ElfW(Dyn))) {
        image.dynamic.push_back(image.At<ElfW(Dyn)>(s.sh_offset + at));
      }
    }
    if (s.sh_type == SHT_DYNSYM) {
      const ElfW(Shdr)& strings = sections.at(s.sh_link);
      image.dynamicStrings = image.bytes.substr(strings.sh_offset, strings.sh_size);
      for (size_t at = sizeof(ElfW(Sym)); at + sizeof(ElfW(Sym)) <= s.sh_size; at += sizeof(ElfW(Sym))) {
        const auto sym = image.At<ElfW(Sym)>(s.sh_offset + at);
        image.symbols.push_back({image.DynamicString(sym.st_name),
                                 static_cast<unsigned char>(ELF32_ST_TYPE(sym.st_info)),
                                 static_cast<unsigned char>(ELF32_ST_BIND(sym.st_info)), sym.st_shndx != SHN_UNDEF,
                                 static_cast<size_t>(sym.st_size)});
      }
    }
  }
  if (image.dynamic.empty() || image.dynamicStrings.empty()) *error = "no dynamic section or symbols";
  return image;
}

class AbiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TEXTCODECS_SANITIZED) GTEST_SKIP() << "an instrumented plug-in carries its sanitizer runtime's hooks";
    std::string error;
    image_ = ReadElf(PluginPath(), &error);
    ASSERT_TRUE(error.empty()) << error;
  }
  ElfImage image_;
};

TEST_F(AbiTest, ExportsExactlyTheNineNamesWithTheirKinds) {
  std::map<std::string, const ElfImage::Symbol*> exported;
  for (const auto& s : image_.symbols) {
    if (s.defined && s.binding != STB_LOCAL) exported[s.name] = &s;
  }
  std::vector<std::string> names;
  for (const auto& [name, symbol] : exported) names.push_back(name);
  std::vector<std::string> expected = {"QOVAPluginMain", "PluginEntry", "gResolver"};
  for (const Method& m : kMethods) expected.push_back(m.record);
  EXPECT_THAT(names, UnorderedElementsAreArray(expected));
  for (const auto& [name, symbol] : exported) {
    if (name == "QOVAPluginMain" || name == "PluginEntry") {
      EXPECT_EQ(symbol->type, STT_FUNC) << name;
    } else if (name == "gResolver") {
      EXPECT_EQ(symbol->type, STT_OBJECT);
      EXPECT_EQ(symbol->size, sizeof(void*));
    } else {
      EXPECT_EQ(symbol->type, STT_OBJECT) << name;
      EXPECT_EQ(symbol->size, 4 * sizeof(void*)) << name << ": a method definition is four words";
    }
  }
}

TEST_F(AbiTest, NeedsOnlyTheCLibraryAndImportsOnlyFromIt) {
  std::vector<std::string> needed;
  for (ElfW(Addr) offset : image_.Entries(DT_NEEDED)) needed.push_back(image_.DynamicString(offset));
  EXPECT_THAT(needed, ElementsAre("libc.so.6"));

  // Every name the plug-in imports must come from the C library itself: no
  // C++ runtime, no unwinder, nothing the host would have to provide.
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libc, nullptr);
  std::vector<std::string> unresolved;
  for (const auto& s : image_.symbols) {
    if (!s.defined && s.binding != STB_WEAK && dlsym(libc, s.name.c_str()) == nullptr) unresolved.push_back(s.name);
  }
  dlclose(libc);
  EXPECT_THAT(unresolved, IsEmpty());
}

// A host loads the plug-in by its path and nothing links against it, so it
// carries no SONAME for a loader to match or record.
TEST_F(AbiTest, IsAModuleWithoutSoname) { EXPECT_THAT(image_.Entries(DT_SONAME), IsEmpty()); }

TEST_F(AbiTest, RunsNothingAtLoadOrUnload) {
  for (ElfW(Sxword) tag : {DT_INIT, DT_FINI, DT_INIT_ARRAY, DT_FINI_ARRAY, DT_PREINIT_ARRAY}) {
    EXPECT_THAT(image_.Entries(tag), IsEmpty()) << "dynamic tag " << tag;
  }
}

TEST_F(AbiTest, HasNoTextRelocationsAndIsBoundAtLoadWithReadOnlyRelocationsAndNoExecutableStack) {
  EXPECT_THAT(image_.Entries(DT_TEXTREL), IsEmpty());
  for (ElfW(Addr) flags : image_.Entries(DT_FLAGS)) EXPECT_EQ(flags & DF_TEXTREL, 0u);
  bool now = false;
  for (ElfW(Addr) flags : image_.Entries(DT_FLAGS)) now |= (flags & DF_BIND_NOW) != 0;
  for (ElfW(Addr) flags : image_.Entries(DT_FLAGS_1)) now |= (flags & DF_1_NOW) != 0;
  EXPECT_TRUE(now) << "bound at load, so no lazy binding runs inside a method call";
  bool relro = false, stack = false;
  for (const ElfW(Phdr) & p : image_.segments) {
    relro |= p.p_type == PT_GNU_RELRO;
    if (p.p_type == PT_GNU_STACK) {
      stack = true;
      EXPECT_EQ(p.p_flags & PF_X, 0u) << "an executable stack would be forced on the host";
    }
    if (p.p_type == PT_LOAD) {
      EXPECT_FALSE((p.p_flags & PF_W) && (p.p_flags & PF_X)) << "a writable code segment";
    }
  }
  EXPECT_TRUE(relro);
  EXPECT_TRUE(stack);
}

// Before the host calls anything, the records already hold their
// declarations and point into the library's own code: they are laid out by
// the linker, not filled in by code at run time.
TEST(AbiRecordsTest, AreReachableByNameWithTheirDeclarationsBeforeAnyCall) {
  std::string error;
  std::unique_ptr<Plugin> plugin = Plugin::Load(PluginPath(), &error);
  ASSERT_TRUE(plugin) << error;
  Dl_info library;
  ASSERT_NE(dladdr(plugin->Symbol("QOVAPluginMain"), &library), 0);
  std::set<void (*)(void)> functions;
  for (const Method& m : kMethods) {
    auto* record = static_cast<const hostdouble::MethodRecord*>(plugin->Symbol(m.record));
    ExpectRecordOf(m, record);
    if (record == nullptr) continue;
    Dl_info where;
    ASSERT_NE(dladdr(reinterpret_cast<void*>(record->function), &where), 0) << m.record;
    EXPECT_EQ(where.dli_fbase, library.dli_fbase) << m.record << ": the function lies outside the plug-in";
    functions.insert(record->function);
  }
  EXPECT_EQ(functions.size(), 6u) << "each record names its own function";
  auto* resolver = static_cast<hostdouble::Resolver*>(plugin->Symbol("gResolver"));
  ASSERT_NE(resolver, nullptr);
  EXPECT_EQ(*resolver, nullptr);
}

}  // namespace
}  // namespace textcodecs_test
