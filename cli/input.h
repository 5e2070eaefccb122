// The input side of textcodec: a file or standard input, read in large
// reads straight into the caller's buffer. 64-bit offsets on every build.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace textcodec {

class Input {
 public:
  // Opens `path` ("-": standard input); throws a Failure (kUnreadableInput)
  // for one that cannot be opened or is a folder.
  explicit Input(const std::string& path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads into `into` until `room` bytes are in or the input ends; the count
  // read, less than `room` only at the end. Throws a Failure
  // (kUnreadableInput).
  size_t Fill(uint8_t* into, size_t room);
  bool ended() const { return ended_; }

  // The size of a regular file, for the progress line; -1 when unknown.
  int64_t size() const { return size_; }
  // "standard input" or the path, for messages.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  int64_t size_ = -1;
  std::string name_;
};

}  // namespace textcodec
