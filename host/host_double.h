// A host for the plug-in, small enough to read in one sitting: it loads the
// plug-in's .so, answers its resolver, keeps what it registers, owns every
// string, and logs each lookup and host call.
//
// It is strict where a real host would be silent, so that a fault in the
// plug-in shows:
//   - every new string's bytes are filled with a non-zero pattern, so a byte
//     the plug-in forgets to write differs from what it should have written;
//   - guard bytes lie on both sides of every buffer, and the terminator at
//     index n must still be zero; Check() and every release look at them;
//   - locks and unlocks of strings it does not know, or that were freed, and
//     builds with bytes or a negative length, are recorded as faults.
//
// The resolver is a plain function, so one Host is current at a time (the
// last constructed); the plug-in reaches it through process-wide state, as
// it would reach a real host.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/host_abi.h"

namespace hostdouble {

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // --- What the resolver answers ----------------------------------------

  // The names this host knows, in the order a plug-in first asks for them.
  static const std::vector<std::string>& EntryNames();

  // The resolver answers nil for `name` from now on.
  void Remove(const std::string& name);
  // The resolver answers nil for the next `lookups` lookups of `name`, then
  // the function.
  void AnswerNilFor(const std::string& name, int lookups);
  // QOVABuildString is present but builds nothing: it answers nil.
  void SetBuildStringFails(bool fails) {
    buildStringFails_ = fails;
    Settle();
  }
  // QOVALoadGlobalMethod is present but knows no DefineEncoding.
  void SetDefineEncodingAvailable(bool available) { defineEncodingAvailable_ = available; }

  // The resolver to hand to a plug-in's entry point.
  static Resolver resolver();

  // --- Strings ----------------------------------------------------------

  // A new string holding `bytes`, with one reference for the caller.
  StringRecord* NewString(std::string_view bytes, uint32_t encoding = kEncodingUnknown);
  // A new string of `length` bytes filled with the pattern; write its text
  // through Text(). Nil when the memory cannot be had.
  StringRecord* NewString(int32_t length, uint32_t encoding = kEncodingUnknown);

  static uint8_t* Text(const StringRecord* s) { return s->buffer + 1; }
  static std::string Bytes(const StringRecord* s);

  int References(const StringRecord* s) const;
  uint32_t EncodingOf(const StringRecord* s) const;
  // True while the guards and the terminator of `s` are intact; records a
  // fault otherwise.
  bool Check(const StringRecord* s);
  // Drops the caller's reference, as the host does with a result it is done
  // with. The string is freed when no reference is left.
  void Release(StringRecord* s);
  // Strings still holding a reference, counted when asked: the services
  // keep no running count.
  size_t LiveStrings() const;

  // The byte that fills new strings; non-zero.
  void SetFillPattern(uint8_t pattern) { fillPattern_ = pattern; }

  // For benchmarks, which want a string to cost what it costs a real host:
  // new strings keep whatever their memory held instead of the pattern
  // (guards and terminator are still set and checked), and a freed
  // string's memory is kept for the next string of the same length. Both
  // are off unless asked for.
  void SetFillNewStrings(bool fill) {
    fill_ = fill;
    Settle();
  }
  void SetRecycleMemory(bool recycle) {
    recycle_ = recycle;
    Settle();
  }

  // Makes the record claim `length` bytes whatever its buffer holds, to test
  // what a plug-in does with lengths it must refuse before reading.
  static void SetClaimedLength(StringRecord* s, int32_t length) { s->length = length; }

  // --- TextEncoding objects ---------------------------------------------

  // The host's TextEncoding object for `code`, made on first use; owned by
  // the host. `name` is used in the log.
  ObjectRef* Encoding(uint32_t code, const std::string& name = "");
  // The code of an encoding object; kEncodingUnknown for nil.
  static uint32_t CodeOf(const ObjectRef* encoding);

  // --- Registered methods -----------------------------------------------

  const std::vector<const MethodRecord*>& Registered() const { return registered_; }
  // The registered record whose declaration names `method`, or nil.
  const MethodRecord* Find(std::string_view method) const;
  // The method's name: its declaration up to the "(".
  static std::string NameOf(const MethodRecord* record);
  int VersionAnnounced() const { return version_; }

  // Calls a registered method with the parameter types of its declaration.
  StringRecord* Call(std::string_view method, StringRecord* data);
  StringRecord* Call(std::string_view method, StringRecord* data, int32_t value);
  StringRecord* Call(std::string_view method, StringRecord* data, ObjectRef* encoding);

  // --- Log and faults ---------------------------------------------------

  // One line per resolver lookup and per host call, with its arguments.
  const std::vector<std::string>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Logging costs time; a benchmark turns it off.
  void SetLogging(bool on) {
    logging_ = on;
    Settle();
  }
  // Also hands every line to `echo` the moment it is logged, so that a trace
  // shows what happened up to a crash; an empty function stops it.
  void SetLogEcho(std::function<void(const std::string&)> echo) { echo_ = std::move(echo); }
  // Every misuse seen so far, in words.
  const std::vector<std::string>& Faults() const { return faults_; }

  // The name a string has in the log ("s3"), or "nil".
  std::string Name(const StringRecord* s) const;

  // Used by the resolver and the entry points it hands out.
  static Host* Current() { return current_; }
  void* Lookup(const char* name);
  void Note(std::string line);
  void Fault(std::string what);

 private:
  struct Block;
  struct String;
  struct EncodingObject;
  friend struct Services;

  String* Find(const StringRecord* s) const;
  // Find for a live record of the newest chunk, the only case the services'
  // frameless paths take; nil for anything else.
  String* FindInNewest(const StringRecord* s) const;
  [[gnu::noinline]] String* FindInOlderChunks(const StringRecord* s) const;
  static String* SlotAt(String* chunk, uintptr_t offset);
  bool Check(const String* s);
  static bool Intact(const String* s);
  Block* TakeSpare(size_t length);
  void DropBlock(Block* block, bool intact);
  StringRecord* Adopt(Block* block, uint32_t encoding);
  StringRecord* Occupy(String* s, Block* block, uint32_t encoding);
  // The common cases of a benchmark's host (`quick_`) with no call inside,
  // so that the services that use them need no frame; nil or false where
  // the general path must run.
  StringRecord* NewRecycledString(int32_t length);
  StringRecord* NewSharingString(const String* known, uint32_t encoding);
  bool FreeRecycled(String* s);
  void AddChunk();
  void ReleaseUnknown();
  void Free(String* s);
  [[gnu::noinline]] void FreeInGeneral(String* s);
  const MethodRecord* Require(std::string_view method);

  // The current host of the thread that made it (the project runs on one
  // thread). Thread-local so that a service reaches it in one load from the
  // thread's own block: a process-wide pointer costs every 32-bit service
  // the call that finds the executable's data, and the register it keeps.
  static thread_local Host* current_;

  // The settings fold into `quick_` whenever one changes (Settle), so that
  // the common paths test one byte for all of them.
  void Settle() { quick_ = recycle_ && !fill_ && !logging_ && !memcheck_ && !buildStringFails_; }

  std::map<std::string, int> nilLookupsLeft_;  // -1: always nil
  bool buildStringFails_ = false;
  bool defineEncodingAvailable_ = true;
  bool logging_ = true;
  std::function<void(const std::string&)> echo_;
  uint8_t fillPattern_ = 0xA5;
  bool fill_ = true;
  bool recycle_ = false;
  int nextId_ = 1;
  int version_ = 0;

  // String records live in chunks of slots that the host keeps until it is
  // destroyed, so every record it ever handed out stays readable: telling a
  // live record from a released or foreign pointer is a range test and a
  // compare, and a string costs no allocation beyond its bytes. Released
  // slots wait on a free list.
  static constexpr size_t kChunkSlots = 256;
  // The host starts with one chunk, so that a lookup never has to ask
  // whether there is any.
  std::vector<String*> chunks_;
  String* newest_ = nullptr;  // chunks_.back(), read first by every lookup
  String* freeSlots_ = nullptr;
  bool memcheck_;  // running under memcheck: released records are marked for it too
  // The common case of a benchmark's host: recycling on, no pattern, no
  // log, not under memcheck, builds not made to fail.
  bool quick_ = false;
  // With recycling on, one freed block per slot, chosen by the text length's
  // low bits; taken back only for a string of exactly that length.
  static constexpr size_t kSpareSlots = 16;
  Block* spare_[kSpareSlots] = {};

  std::vector<std::unique_ptr<EncodingObject>> encodings_;
  std::vector<const MethodRecord*> registered_;
  std::vector<std::string> log_;
  std::vector<std::string> faults_;
};

// A plug-in loaded from its .so, as a host loads it.
class Plugin {
 public:
  // Loads a private copy of the library, so that its lazy caches start
  // empty whatever was loaded before. Nil on failure, with the loader's
  // message in *error.
  static std::unique_ptr<Plugin> Load(const std::string& path, std::string* error);
  // Loads the library from its own file, for a process that loads it once
  // (the command-line host): the loader's messages then name that file.
  static std::unique_ptr<Plugin> LoadInPlace(const std::string& path, std::string* error);
  ~Plugin();

  // Calls the exported entry point with the current host's resolver.
  void Start();
  // An exported symbol of the plug-in, or nil.
  void* Symbol(const char* name) const;

 private:
  explicit Plugin(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace hostdouble
