// The output side of textcodec: standard output, or -o FILE.
//
// FILE is written as a new file beside it (a short hidden name, so any name
// the file system takes for FILE works) and renamed over it only once
// complete: a failure, or SIGINT, SIGTERM, SIGHUP or SIGPIPE, removes the
// new file and leaves FILE as it was. A FILE that is a device or a pipe
// cannot be replaced by a rename and is written in place.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace textcodec {

class Output {
 public:
  // Opens standard output (`path` "-") or the new file beside `path`;
  // throws a Failure (kWriteFailed) that says why FILE cannot be replaced.
  explicit Output(const std::string& path);
  // Unless committed, removes the new file.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Writes all of `bytes`, in large writes; throws a Failure (kWriteFailed).
  void Write(const uint8_t* bytes, size_t length);
  // Closes and, for a new file, renames it over FILE.
  void Commit();

  int64_t written() const { return written_; }
  // What a failure leaves: true when bytes already reached their place
  // (standard output, a device or a pipe) and cannot be taken back.
  bool writesInPlace() const { return temporary_.empty(); }
  // A regular file, not a pipe or a terminal: a progress line is worth it.
  bool toFile() const { return toFile_; }
  // "standard output" or FILE, for messages.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
  std::string target_;     // what the rename replaces
  std::string temporary_;  // empty when writing in place
  int64_t written_ = 0;
  bool toFile_ = false;
  bool committed_ = false;
};

}  // namespace textcodec
