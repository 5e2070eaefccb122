#include "cli/input.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/failure.h"

namespace textcodec {

// The size asked for a pipe at either end: the most an unprivileged process
// may set by default (/proc/sys/fs/pipe-max-size).
constexpr int kPipeBytes = 1 << 20;

Input::Input(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  fd_ = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Failure{kUnreadableInput, "cannot open " + path + ": " + strerror(errno)};
  struct stat st;
  int error = fstat(fd_, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0) {
    if (fd_ != STDIN_FILENO) close(fd_);
    throw Failure{kUnreadableInput, "cannot read " + name_ + ": " + strerror(error)};
  }
  // Files in /proc say 0 bytes and still hold text: their size is unknown.
  if (S_ISREG(st.st_mode) && st.st_size > 0) size_ = st.st_size;
  if (S_ISREG(st.st_mode)) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A pipe of the default 64 KiB hands over a piece in 64 wake-ups of each
  // side; a larger one, where the system allows it, in a few.
  if (S_ISFIFO(st.st_mode)) fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
}

Input::~Input() {
  if (fd_ != STDIN_FILENO) close(fd_);
}

size_t Input::Fill(uint8_t* into, size_t room) {
  size_t done = 0;
  while (done < room && !ended_) {
    ssize_t n = read(fd_, into + done, room - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure{kUnreadableInput, "cannot read " + name_ + ": " + strerror(errno)};
    if (n == 0) ended_ = true;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace textcodec
