#include "cli/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "cli/failure.h"

namespace textcodec {
namespace {

using hostdouble::Host;
using hostdouble::StringRecord;

std::string Describe(const std::string& path) { return path == "-" ? "standard input" : path; }

Failure TooLong(const std::string& path, int64_t length) {
  return {kInputTooLong, Describe(path) + " holds " + (length < 0 ? "more than " + std::to_string(kMaxHostStringLength) :
                                                                    std::to_string(length)) +
                             " bytes; a host string holds at most " + std::to_string(kMaxHostStringLength)};
}

Failure NoMemory(const std::string& path, int64_t length) {
  return {kInputTooLong, "no memory for a host string of the " + std::to_string(length) + " bytes of " + Describe(path)};
}

// Reads until `length` bytes are in or the input ends; the count read.
int64_t ReadFully(int fd, uint8_t* into, int64_t length, const std::string& path) {
  int64_t done = 0;
  while (done < length) {
    ssize_t n = read(fd, into + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure{kUnreadableInput, "cannot read " + Describe(path) + ": " + strerror(errno)};
    if (n == 0) break;
    done += n;
  }
  return done;
}

// A regular file of known size: one host string of that size, read into in
// place. A file that turns out shorter (it shrank, or claims a size it does
// not hold) is copied into a string of the length actually read.
StringRecord* ReadSized(Host& host, int fd, int64_t size, const std::string& path) {
  if (size > kMaxHostStringLength) throw TooLong(path, size);
  StringRecord* s = host.NewString(static_cast<int32_t>(size));
  if (s == nullptr) throw NoMemory(path, size);
  int64_t got;
  try {
    got = ReadFully(fd, Host::Text(s), size, path);
  } catch (...) {
    host.Release(s);
    throw;
  }
  if (got == size) return s;
  StringRecord* shorter = host.NewString(
      std::string_view(reinterpret_cast<const char*>(Host::Text(s)), static_cast<size_t>(got)));
  host.Release(s);
  return shorter;
}

// A pipe, a terminal or a file of unknown size: gathered in doubling blocks,
// then copied into the host string once.
StringRecord* ReadStream(Host& host, int fd, const std::string& path) {
  constexpr size_t kLimit = static_cast<size_t>(kMaxHostStringLength);
  std::string bytes;
  size_t have = 0;
  try {
    for (;;) {
      // Room for one byte past the limit, so that a longer input shows.
      bytes.resize(std::min(std::max<size_t>(2 * have, 65536), kLimit + 1));
      have += static_cast<size_t>(ReadFully(fd, reinterpret_cast<uint8_t*>(&bytes[have]),
                                            static_cast<int64_t>(bytes.size() - have), path));
      if (have > kLimit) throw TooLong(path, -1);
      if (have < bytes.size()) break;  // the input ended
    }
    bytes.resize(have);
  } catch (const std::bad_alloc&) {
    throw Failure{kInputTooLong, "no memory to hold " + Describe(path) + " beyond " + std::to_string(have) + " bytes"};
  }
  StringRecord* s = host.NewString(bytes);
  if (s == nullptr) throw NoMemory(path, bytes.size());
  return s;
}

}  // namespace

StringRecord* ReadInput(Host& host, const std::string& path) {
  int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure{kUnreadableInput, "cannot open " + path + ": " + strerror(errno)};
  struct stat st;
  StringRecord* s = nullptr;
  try {
    if (fstat(fd, &st) != 0) throw Failure{kUnreadableInput, "cannot read " + Describe(path) + ": " + strerror(errno)};
    if (S_ISDIR(st.st_mode)) throw Failure{kUnreadableInput, "cannot read " + Describe(path) + ": " + strerror(EISDIR)};
    // Files in /proc say 0 bytes and still hold text; read them as a stream.
    s = S_ISREG(st.st_mode) && st.st_size > 0 ? ReadSized(host, fd, st.st_size, path) : ReadStream(host, fd, path);
  } catch (...) {
    if (fd != STDIN_FILENO) close(fd);
    throw;
  }
  if (fd != STDIN_FILENO) close(fd);
  return s;
}

namespace {

void WriteAll(int fd, const uint8_t* bytes, int32_t length, const std::string& name) {
  int32_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, bytes + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure{kWriteFailed, "cannot write " + name + ": " + strerror(errno)};
    done += static_cast<int32_t>(n);
  }
}

[[noreturn]] void WriteFailed(const std::string& path) {
  throw Failure{kWriteFailed, "cannot write " + path + ": " + strerror(errno)};
}

}  // namespace

void WriteOutput(const uint8_t* bytes, int32_t length, const std::string& path) {
  if (path == "-") return WriteAll(STDOUT_FILENO, bytes, length, "standard output");

  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe cannot be replaced by a rename: write it in place.
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) WriteFailed(path);
    try {
      WriteAll(fd, bytes, length, path);
    } catch (...) {
      close(fd);
      throw;
    }
    if (close(fd) != 0) WriteFailed(path);
    return;
  }

  // Written beside the file the name leads to (a symbolic link stays one),
  // with the permissions the file has or a new file would get, then renamed
  // over it.
  std::string target = path;
  mode_t mode;
  if (exists) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target = real;
      free(real);
    }
    mode = st.st_mode & 0777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  std::string temporary = target + ".textcodec-XXXXXX";
  int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) WriteFailed(path);
  try {
    if (fchmod(fd, mode) != 0) WriteFailed(path);
    WriteAll(fd, bytes, length, path);
    int closed = close(fd);
    fd = -1;
    if (closed != 0) WriteFailed(path);
    if (rename(temporary.c_str(), target.c_str()) != 0) WriteFailed(path);
  } catch (...) {
    if (fd >= 0) close(fd);
    unlink(temporary.c_str());
    throw;
  }
}

}  // namespace textcodec
