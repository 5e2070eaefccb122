#include "host/host_double.h"

#include "host/poison.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_NOACCESS(from, n) ((void)(from), (void)(n))
#define VALGRIND_MAKE_MEM_UNDEFINED(from, n) ((void)(from), (void)(n))
#define RUNNING_ON_VALGRIND 0
#endif

namespace hostdouble {
namespace {

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xE7;
constexpr uintptr_t kGuardWord = static_cast<uintptr_t>(0xE7E7E7E7E7E7E7E7ull);
constexpr uint8_t kHostByte = 0x5C;  // byte 0 of every buffer, before the text
constexpr uintptr_t kRecordMark = 0x51A7E5u;

std::string Hex(uint32_t value, int width) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*X", width, static_cast<unsigned>(value));
  return text;
}

// A released record is unreadable to AddressSanitizer and, in a process
// that runs under Valgrind, to its memcheck, until the slot holds a string
// again. Memcheck's requests cost a few instructions even outside Valgrind,
// so they are made only under it, and out of line: inlined, the request's
// block of stack and the registers it takes made every string service save
// six registers and reserve a frame it never used.
[[gnu::noinline, gnu::cold]] void MemcheckHide(StringRecord* record) {
  VALGRIND_MAKE_MEM_NOACCESS(record, sizeof *record);
}

[[gnu::noinline, gnu::cold]] void MemcheckShow(StringRecord* record) {
  VALGRIND_MAKE_MEM_UNDEFINED(record, sizeof *record);
}

void HideRecord(StringRecord* record, bool memcheck) {
  Poison(record, sizeof *record);
  if (__builtin_expect(memcheck, 0)) MemcheckHide(record);
}

void ShowRecord(StringRecord* record, bool memcheck) {
  Unpoison(record, sizeof *record);
  if (__builtin_expect(memcheck, 0)) MemcheckShow(record);
}

// Out of line, so that building the message costs a check nothing (on i386
// its frame made the check spill the guard words it compares).
[[gnu::noinline, gnu::cold]] void FaultWrittenOutside(Host& host, const StringRecord* s) {
  host.Fault("string " + host.Name(s) + " written outside its text");
}

// Whether the process runs under Valgrind's memcheck, the one tool that
// reads the marks. Valgrind preloads its core's library and, for memcheck,
// memcheck's own; under another tool (callgrind counting a call's
// instructions) the host takes the paths it takes natively. Without a
// preload to tell by, the marks are kept.
bool UnderMemcheck() {
  if (!RUNNING_ON_VALGRIND) return false;
  const char* preload = getenv("LD_PRELOAD");
  return preload == nullptr || strstr(preload, "vgpreload_") == nullptr || strstr(preload, "vgpreload_memcheck") != nullptr;
}

std::string Quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "nil"; }

}  // namespace

// The memory behind one or more string records, in one allocation: this
// header, then guard, host byte, text, terminator, guard, the last guard
// ending the allocation. DefineEncoding gives a new record over the same
// bytes; the block goes when the last record over it does.
struct Host::Block {
  size_t length;  // the text's length as built; a record may claim another
  size_t shares;  // records over these bytes

  static size_t Size(size_t length) { return sizeof(Block) + kGuard + 1 + length + 1 + kGuard; }
  uint8_t* buffer() { return reinterpret_cast<uint8_t*>(this + 1) + kGuard; }
  const uint8_t* buffer() const { return reinterpret_cast<const uint8_t*>(this + 1) + kGuard; }

  void SetGuards() {
    uint8_t* b = buffer();
    memset(b - kGuard, kGuardByte, kGuard);
    b[0] = kHostByte;
    b[1 + length] = 0;
    memset(b + 2 + length, kGuardByte, kGuard);
  }
  bool Intact() const {
    const uint8_t* b = buffer();
    return GuardIntact(b - kGuard) && b[0] == kHostByte && b[1 + length] == 0 && GuardIntact(b + 2 + length);
  }
  // Compared a machine word at a time, one branch for the whole guard.
  static bool GuardIntact(const uint8_t* guard) {
    uintptr_t differs = 0;
    for (size_t i = 0; i < kGuard; i += sizeof(uintptr_t)) {
      uintptr_t word;
      memcpy(&word, guard + i, sizeof word);
      differs |= word ^ kGuardWord;
    }
    return differs == 0;
  }
};

// One slot of a chunk: a string record while `live`, else on the free list,
// its record poisoned under AddressSanitizer so a plug-in that still reads a
// released record is reported. A slot is a power of two in size, so that a
// lookup finds its slot with a mask and a shift rather than a division.
struct alignas(64) Host::String {
  StringRecord record;  // first: the plug-in's pointer is this record's address
  Block* block = nullptr;
  String* nextFree = nullptr;
  bool live = false;
  int id = 0;
  int references = 0;
  uint32_t encoding = kEncodingUnknown;
};

struct Host::EncodingObject {
  uint32_t code;
  std::string name;
};

thread_local Host* Host::current_ = nullptr;

// The entry points the resolver hands out. Each finds the current host,
// logs the call with its arguments and does what a host does.
struct Services {
  static Host& H() { return *Host::Current(); }

  static void RegisterPluginVersion(int32_t version) {
    H().Note("RegisterPluginVersion(" + std::to_string(version) + ")");
    H().version_ = version;
  }

  static void PluginRegisterMethod(MethodRecord* record) {
    H().Note("PluginRegisterMethod(" + (record ? Host::NameOf(record) : std::string("nil")) + ")");
    if (record == nullptr) return H().Fault("PluginRegisterMethod with a nil record");
    H().registered_.push_back(record);
  }

  // The string services run on every method call, so each does its work
  // with the log off in a few loads and stores; what the log and the fault
  // list need is written out of line, where the strings it builds cost the
  // common path nothing.
  static StringRecord* QOVABuildString(const char* bytes, int32_t length) {
    Host& h = H();
    if (__builtin_expect(bytes == nullptr, 1)) {
      if (StringRecord* s = h.NewRecycledString(length)) return s;
    }
    return BuildString(h, bytes, length);
  }

  [[gnu::noinline]] static StringRecord* BuildString(Host& h, const char* bytes, int32_t length) {
    StringRecord* s = nullptr;
    if (__builtin_expect(length >= 0 && !h.buildStringFails_, 1)) {
      s = h.NewString(length, kEncodingUnknown);
    }
    if (__builtin_expect(h.logging_ || bytes != nullptr || length < 0, 0)) NoteBuild(h, bytes, length, s);
    return s;
  }

  [[gnu::noinline, gnu::cold]] static void NoteBuild(Host& h, const char* bytes, int32_t length, StringRecord* s) {
    if (bytes != nullptr) h.Fault("QOVABuildString given bytes");
    if (h.logging_)
      h.Note("QOVABuildString(" + std::string(bytes ? "bytes" : "nil") + ", " + std::to_string(length) + ") -> " +
             h.Name(s));
    if (length < 0) h.Fault("QOVABuildString with negative length " + std::to_string(length));
  }

  // Lock, unlock and tag take a frameless path for a live record of the
  // newest chunk with the log off; everything else (an older chunk, an
  // unknown record, the log) goes out of line and starts again from the
  // lookup.
  static void QOVALockString(StringRecord* s) {
    Host& h = H();
    Host::String* known = h.FindInNewest(s);
    if (__builtin_expect(known != nullptr && !h.logging_, 1)) {
      known->references += 1;
      return;
    }
    Reference(h, true, s);
  }

  static void QOVAUnlockString(StringRecord* s) {
    Host& h = H();
    Host::String* known = h.FindInNewest(s);
    if (__builtin_expect(known != nullptr && !h.logging_, 1)) {
      if (--known->references == 0) h.Free(known);
      return;
    }
    Reference(h, false, s);
  }

  [[gnu::noinline]] static void Reference(Host& h, bool lock, StringRecord* s) {
    Host::String* known = h.Find(s);
    if (known != nullptr) known->references += lock ? 1 : -1;
    if (h.logging_ || known == nullptr) NoteReference(h, lock, s, known);
    if (!lock && known != nullptr && known->references == 0) h.Free(known);
  }

  // The log line of a lock or an unlock, with the count it left; the fault
  // of one on a string the host does not know. The service is named here,
  // not by its caller: on i386 the address of a literal costs the caller the
  // call that finds the executable's data, on its common path too.
  [[gnu::noinline, gnu::cold]] static void NoteReference(Host& h, bool lock, StringRecord* s, Host::String* known) {
    const char* service = lock ? "QOVALockString" : "QOVAUnlockString";
    if (known == nullptr) {
      if (h.logging_) h.Note(std::string(service) + "(" + h.Name(s) + ")");
      return h.Fault(std::string(service) + " of an unknown string");
    }
    if (h.logging_) h.Note(std::string(service) + "(" + h.Name(s) + ") refs=" + std::to_string(known->references));
  }

  static void QOVASetStringEncoding(StringRecord* s, uint32_t encoding) {
    Host& h = H();
    Host::String* known = h.FindInNewest(s);
    if (__builtin_expect(known != nullptr && !h.logging_, 1)) {
      known->encoding = encoding;
      return;
    }
    SetEncoding(h, s, encoding);
  }

  [[gnu::noinline]] static void SetEncoding(Host& h, StringRecord* s, uint32_t encoding) {
    Host::String* known = h.Find(s);
    if (known != nullptr) known->encoding = encoding;
    if (h.logging_ || known == nullptr) NoteSetEncoding(h, s, encoding, known);
  }

  [[gnu::noinline, gnu::cold]] static void NoteSetEncoding(Host& h, StringRecord* s, uint32_t encoding,
                                                           Host::String* known) {
    if (h.logging_) h.Note("QOVASetStringEncoding(" + h.Name(s) + ", " + Hex(encoding, 4) + ")");
    if (known == nullptr) h.Fault("QOVASetStringEncoding of an unknown string");
  }

  static void (*QOVALoadGlobalMethod(const char* module, const char* declaration))(void) {
    Host& h = H();
    bool found = h.defineEncodingAvailable_ && module == nullptr && declaration != nullptr &&
                 strcmp(declaration, kDefineEncodingDeclaration) == 0;
    if (h.logging_)
      h.Note("QOVALoadGlobalMethod(" + Quoted(module) + ", " + Quoted(declaration) + ") -> " +
             (found ? "found" : "nil"));
    return found ? reinterpret_cast<void (*)(void)>(DefineEncoding) : nullptr;
  }

  // The host's DefineEncoding: a new string over the same bytes, carrying the
  // given encoding and one reference; the argument keeps its own.
  static StringRecord* DefineEncoding(StringRecord* s, ObjectRef* encoding) {
    Host& h = H();
    if (Host::String* known = h.FindInNewest(s)) {
      if (StringRecord* defined = h.NewSharingString(known, Host::CodeOf(encoding))) return defined;
    }
    return Define(h, s, encoding);
  }

  [[gnu::noinline]] static StringRecord* Define(Host& h, StringRecord* s, ObjectRef* encoding) {
    Host::String* known = h.Find(s);
    StringRecord* defined = nullptr;
    if (__builtin_expect(known != nullptr, 1)) {
      h.Check(known);
      defined = h.Adopt(known->block, Host::CodeOf(encoding));
    }
    if (__builtin_expect(h.logging_ || known == nullptr, 0)) NoteDefine(h, s, encoding, defined);
    return defined;
  }

  [[gnu::noinline, gnu::cold]] static void NoteDefine(Host& h, StringRecord* s, ObjectRef* encoding,
                                                      StringRecord* defined) {
    if (defined == nullptr) h.Fault("DefineEncoding of an unknown string");
    if (!h.logging_) return;
    std::string encodingName = "nil";
    if (encoding != nullptr) {
      auto* object = reinterpret_cast<Host::EncodingObject*>(encoding);
      encodingName = object->name.empty() ? Hex(object->code, 4) : object->name;
    }
    h.Note("DefineEncoding(" + h.Name(s) + ", " + encodingName + ") -> " + h.Name(defined));
  }
};

namespace {

struct Entry {
  const char* name;
  void (*function)(void);
};

template <typename Fn>
void (*Untyped(Fn fn))(void) {
  return reinterpret_cast<void (*)(void)>(fn);
}

const Entry kEntries[] = {
    {"RegisterPluginVersion", Untyped(Services::RegisterPluginVersion)},
    {"PluginRegisterMethod", Untyped(Services::PluginRegisterMethod)},
    {"QOVALockString", Untyped(Services::QOVALockString)},
    {"QOVABuildString", Untyped(Services::QOVABuildString)},
    {"QOVAUnlockString", Untyped(Services::QOVAUnlockString)},
    {"QOVASetStringEncoding", Untyped(Services::QOVASetStringEncoding)},
    {"QOVALoadGlobalMethod", Untyped(Services::QOVALoadGlobalMethod)},
};

void* Resolve(const char* name) {
  Host* h = Host::Current();
  if (h == nullptr || name == nullptr) return nullptr;
  return h->Lookup(name);
}

}  // namespace

void* Host::Lookup(const char* name) {
  void (*found)(void) = nullptr;
  for (const Entry& e : kEntries) {
    if (strcmp(e.name, name) == 0) found = e.function;
  }
  auto nil = nilLookupsLeft_.find(name);
  if (found && nil != nilLookupsLeft_.end() && nil->second != 0) {
    if (nil->second > 0) nil->second -= 1;
    found = nullptr;
  }
  Note(std::string("resolve ") + name + " -> " + (found ? "found" : "nil"));
  return reinterpret_cast<void*>(found);
}

const std::vector<std::string>& Host::EntryNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Entry& e : kEntries) v.push_back(e.name);
    return v;
  }();
  return names;
}

Host::Host() : memcheck_(UnderMemcheck()) {
  Settle();
  AddChunk();
  current_ = this;
}

Host::~Host() {
  if (current_ == this) current_ = nullptr;
  // Strings still live are leaks of whoever held them; their memory goes
  // with the host all the same.
  for (String* chunk : chunks_) {
    for (size_t i = 0; i < kChunkSlots; ++i) {
      String& slot = chunk[i];
      if (slot.live && --slot.block->shares == 0) free(slot.block);
    }
    Unpoison(chunk, kChunkSlots * sizeof(String));
    if (memcheck_) VALGRIND_MAKE_MEM_UNDEFINED(chunk, kChunkSlots * sizeof(String));
    delete[] chunk;
  }
  for (Block* kept : spare_) free(kept);
}

void Host::Remove(const std::string& name) { nilLookupsLeft_[name] = -1; }
void Host::AnswerNilFor(const std::string& name, int lookups) { nilLookupsLeft_[name] = lookups; }

Resolver Host::resolver() { return Resolve; }

StringRecord* Host::NewString(std::string_view bytes, uint32_t encoding) {
  StringRecord* s = NewString(static_cast<int32_t>(bytes.size()), encoding);
  if (s != nullptr && !bytes.empty()) memcpy(Text(s), bytes.data(), bytes.size());
  return s;
}

StringRecord* Host::NewString(int32_t length, uint32_t encoding) {
  if (length < 0) return nullptr;
  const size_t n = static_cast<size_t>(length);
  // A kept block was found intact when its last string went, so its guards
  // and terminator are still in place; a write to them since shows at the
  // next check.
  Block* block = recycle_ ? TakeSpare(n) : nullptr;
  if (block == nullptr) {
    block = static_cast<Block*>(malloc(Block::Size(n)));
    if (block == nullptr) return nullptr;
    block->length = n;
    block->SetGuards();
  }
  block->shares = 0;
  if (fill_) memset(block->buffer() + 1, fillPattern_, n);
  return Adopt(block, encoding);
}

// Inlined into the frameless path of NewRecycledString as well.
[[gnu::always_inline]] inline Host::Block* Host::TakeSpare(size_t length) {
  Block*& kept = spare_[length % kSpareSlots];
  if (kept == nullptr || kept->length != length) return nullptr;
  Block* block = kept;
  kept = nullptr;
  return block;
}

void Host::DropBlock(Block* block, bool intact) {
  // Only an intact block is kept, so that a string made from it starts with
  // its guards and terminator in place.
  if (!recycle_ || !intact) return free(block);
  Block*& kept = spare_[block->length % kSpareSlots];
  if (kept != nullptr) free(kept);
  kept = block;
}

void Host::AddChunk() {
  static_assert(sizeof(String) == 64, "a slot is one 64-byte line");
  String* chunk = new String[kChunkSlots];
  chunks_.push_back(chunk);
  newest_ = chunk;
  for (size_t i = kChunkSlots; i-- > 0;) {
    chunk[i].record.word0 = kRecordMark;
    chunk[i].record.word2 = kRecordMark;
    chunk[i].nextFree = freeSlots_;
    freeSlots_ = &chunk[i];
    HideRecord(&chunk[i].record, memcheck_);
  }
}

StringRecord* Host::Adopt(Block* block, uint32_t encoding) {
  if (freeSlots_ == nullptr) AddChunk();
  String* s = freeSlots_;
  freeSlots_ = s->nextFree;
  ShowRecord(&s->record, memcheck_);
  // The host's words of a free record hold their marks (AddChunk,
  // FreeInGeneral); set again here in case a write after a release changed
  // them, so that the general path blames no later string for it.
  s->record.word0 = kRecordMark;
  s->record.word2 = kRecordMark;
  return Occupy(s, block, encoding);
}

[[gnu::always_inline]] inline StringRecord* Host::NewRecycledString(int32_t length) {
  // A negative length, widened, matches no kept block's length.
  if (!quick_ || freeSlots_ == nullptr) return nullptr;
  Block* const block = TakeSpare(static_cast<size_t>(static_cast<ptrdiff_t>(length)));
  if (block == nullptr) return nullptr;
  block->shares = 0;
  String* s = freeSlots_;
  freeSlots_ = s->nextFree;
  Unpoison(&s->record, sizeof s->record);
  return Occupy(s, block, kEncodingUnknown);
}

// A second record over a live string's bytes, once they pass the check
// that the general path makes.
[[gnu::always_inline]] inline StringRecord* Host::NewSharingString(const String* known, uint32_t encoding) {
  if (!quick_ || freeSlots_ == nullptr || !Intact(known)) return nullptr;
  String* s = freeSlots_;
  freeSlots_ = s->nextFree;
  Unpoison(&s->record, sizeof s->record);
  return Occupy(s, known->block, encoding);
}

// The record's host words already hold their marks: a slot goes back to the
// free list only with them intact (FreeRecycled checks them, FreeInGeneral
// sets them), so a new string writes only what differs from the last one.
[[gnu::always_inline]] inline StringRecord* Host::Occupy(String* s, Block* block, uint32_t encoding) {
  s->record.buffer = block->buffer();
  s->record.length = static_cast<int32_t>(block->length);
  s->block = block;
  s->live = true;
  s->id = nextId_++;
  s->references = 1;
  s->encoding = encoding;
  block->shares += 1;
  return &s->record;
}

// The newest chunk holds the most recent strings. The offset from its start
// is unsigned, so a pointer below it wraps to a large offset; rotated right
// by a slot's size in bits it is a slot index below kChunkSlots exactly when
// the pointer is a slot of the chunk, as a misaligned offset's low bits turn
// into high ones: one compare tells both.
[[gnu::always_inline]] inline Host::String* Host::FindInNewest(const StringRecord* s) const {
  constexpr int kShift = __builtin_ctz(sizeof(String));
  constexpr int kBits = 8 * sizeof(uintptr_t);
  const uintptr_t offset = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(newest_);
  const uintptr_t index = (offset >> kShift) | (offset << (kBits - kShift));
  if (__builtin_expect(index >= kChunkSlots, 0)) return nullptr;
  String* slot = reinterpret_cast<String*>(reinterpret_cast<uintptr_t>(newest_) + offset);
  return slot->live ? slot : nullptr;
}

Host::String* Host::Find(const StringRecord* s) const {
  // The others are searched, out of line, only for a pointer outside it.
  const uintptr_t offset = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(newest_);
  if (__builtin_expect(offset >= kChunkSlots * sizeof(String), 0)) return FindInOlderChunks(s);
  return SlotAt(newest_, offset);
}

size_t Host::LiveStrings() const {
  size_t live = 0;
  for (const String* chunk : chunks_) {
    for (size_t i = 0; i < kChunkSlots; ++i) live += chunk[i].live;
  }
  return live;
}

Host::String* Host::FindInOlderChunks(const StringRecord* s) const {
  for (String* chunk : chunks_) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(s) - reinterpret_cast<uintptr_t>(chunk);
    if (offset < kChunkSlots * sizeof(String)) return SlotAt(chunk, offset);
  }
  return nullptr;
}

Host::String* Host::SlotAt(String* chunk, uintptr_t offset) {
  if (offset % sizeof(String) != 0) return nullptr;  // inside a record, not at one
  String* slot = chunk + offset / sizeof(String);
  return slot->live ? slot : nullptr;
}

std::string Host::Bytes(const StringRecord* s) {
  return std::string(reinterpret_cast<const char*>(Text(s)), static_cast<size_t>(s->length));
}

int Host::References(const StringRecord* s) const {
  String* known = Find(s);
  return known ? known->references : 0;
}

uint32_t Host::EncodingOf(const StringRecord* s) const {
  String* known = Find(s);
  return known ? known->encoding : kEncodingUnknown;
}

bool Host::Check(const StringRecord* s) {
  String* known = Find(s);
  if (known == nullptr) {
    Fault("Check of an unknown string");
    return false;
  }
  return Check(known);
}

[[gnu::always_inline]] inline bool Host::Intact(const String* s) {
  return s->block->Intact() && s->record.word0 == kRecordMark && s->record.word2 == kRecordMark &&
         s->record.buffer == s->block->buffer();
}

bool Host::Check(const String* s) {
  const bool intact = Intact(s);
  if (__builtin_expect(!intact, 0)) FaultWrittenOutside(*this, &s->record);
  return intact;
}

[[gnu::noinline, gnu::cold]] void Host::ReleaseUnknown() { Fault("Release of an unknown string"); }

void Host::Release(StringRecord* s) {
  String* known = FindInNewest(s);
  if (__builtin_expect(known == nullptr, 0)) known = Find(s);
  if (__builtin_expect(known == nullptr, 0)) return ReleaseUnknown();
  known->references -= 1;
  if (known->references == 0) Free(known);
}

void Host::Free(String* s) {
  if (__builtin_expect(!FreeRecycled(s), 0)) FreeInGeneral(s);
}

// An intact string whose block, if this was its last record, has an empty
// place to wait in: what the general path does, without its calls.
[[gnu::always_inline]] inline bool Host::FreeRecycled(String* s) {
  if (!quick_ || !Intact(s)) return false;
  Block* block = s->block;
  Block*& kept = spare_[block->length % kSpareSlots];
  const bool last = block->shares == 1;
  if (last && kept != nullptr) return false;
  s->live = false;
  block->shares -= 1;
  if (last) kept = block;
  s->nextFree = freeSlots_;
  freeSlots_ = s;
  Poison(&s->record, sizeof s->record);
  return true;
}

void Host::FreeInGeneral(String* s) {
  const bool intact = Check(s);
  s->live = false;
  if (--s->block->shares == 0) DropBlock(s->block, intact);
  s->block = nullptr;
  s->record.word0 = kRecordMark;  // as a free record's words are kept (Occupy)
  s->record.word2 = kRecordMark;
  s->nextFree = freeSlots_;
  freeSlots_ = s;
  HideRecord(&s->record, memcheck_);
}

ObjectRef* Host::Encoding(uint32_t code, const std::string& name) {
  for (auto& e : encodings_) {
    if (e->code == code) return reinterpret_cast<ObjectRef*>(e.get());
  }
  encodings_.push_back(std::unique_ptr<EncodingObject>(new EncodingObject{code, name}));
  return reinterpret_cast<ObjectRef*>(encodings_.back().get());
}

uint32_t Host::CodeOf(const ObjectRef* encoding) {
  return encoding ? reinterpret_cast<const EncodingObject*>(encoding)->code : kEncodingUnknown;
}

const MethodRecord* Host::Find(std::string_view method) const {
  for (const MethodRecord* r : registered_) {
    if (NameOf(r) == method) return r;
  }
  return nullptr;
}

std::string Host::NameOf(const MethodRecord* record) {
  std::string declaration = record->declaration ? record->declaration : "";
  return declaration.substr(0, declaration.find('('));
}

const MethodRecord* Host::Require(std::string_view method) {
  const MethodRecord* r = Find(method);
  if (r == nullptr) Fault("no registered method " + std::string(method));
  return r;
}

StringRecord* Host::Call(std::string_view method, StringRecord* data) {
  const MethodRecord* r = Require(method);
  return r ? reinterpret_cast<StringMethod>(r->function)(data) : nullptr;
}

StringRecord* Host::Call(std::string_view method, StringRecord* data, int32_t value) {
  const MethodRecord* r = Require(method);
  return r ? reinterpret_cast<StringIntegerMethod>(r->function)(data, value) : nullptr;
}

StringRecord* Host::Call(std::string_view method, StringRecord* data, ObjectRef* encoding) {
  const MethodRecord* r = Require(method);
  return r ? reinterpret_cast<StringEncodingMethod>(r->function)(data, encoding) : nullptr;
}

std::string Host::Name(const StringRecord* s) const {
  if (s == nullptr) return "nil";
  String* known = Find(s);
  return known ? "s" + std::to_string(known->id) : "unknown";
}

void Host::Note(std::string line) {
  if (!logging_) return;
  if (echo_) echo_(line);
  log_.push_back(std::move(line));
}

void Host::Fault(std::string what) { faults_.push_back(std::move(what)); }

// --- Plugin ----------------------------------------------------------------

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string* error) {
  // The loader shares a library already loaded from the same file, caches
  // and all; a private copy under a new name is loaded afresh.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Let the loader say why, in its own words.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return std::unique_ptr<Plugin>(new Plugin(handle));
    *error = dlerror();
    return nullptr;
  }
  const char* tmp = getenv("TMPDIR");
  std::string copy = std::string(tmp && *tmp ? tmp : "/tmp") + "/textcodecs-plugin-XXXXXX";
  int fd = mkstemp(&copy[0]);
  if (fd < 0) {
    *error = "cannot make a private copy of " + path;
    return nullptr;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string image = bytes.str();
  bool written = write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  close(fd);
  void* handle = written ? dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (handle == nullptr) *error = written ? dlerror() : "cannot make a private copy of " + path;
  unlink(copy.c_str());
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<Plugin>(new Plugin(handle));
}

std::unique_ptr<Plugin> Plugin::LoadInPlace(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  return std::unique_ptr<Plugin>(new Plugin(handle));
}

Plugin::~Plugin() { dlclose(handle_); }

void* Plugin::Symbol(const char* name) const { return dlsym(handle_, name); }

void Plugin::Start() {
  auto main = reinterpret_cast<PluginMainFn>(Symbol("QOVAPluginMain"));
  if (main != nullptr) main(Host::resolver());
}

}  // namespace hostdouble
