#include "cli/output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/failure.h"

namespace textcodec {
namespace {

// The new file's name, for the signal handler: only async-signal-safe
// reads of it happen there.
char gTemporary[PATH_MAX + 32];
volatile sig_atomic_t gHaveTemporary = 0;

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Removes the new file, then dies of the same signal with its default
// action, so the parent sees the status it expects (SA_RESETHAND restored
// the default before this ran; SA_NODEFER lets raise() deliver it now).
extern "C" void RemoveTemporaryAndDie(int signal) {
  if (gHaveTemporary) unlink(gTemporary);
  raise(signal);
}

void CatchSignals() {
  for (int s : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup and the like: stay so
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = RemoveTemporaryAndDie;
    act.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&act.sa_mask);
    sigaction(s, &act, nullptr);
  }
}

// Holds the clean-up signals off while the new file's name changes hands.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Output::Output(const std::string& path) : name_(path == "-" ? "standard output" : path) {
  auto refuse = [&](const std::string& why) { return Failure{kWriteFailed, "cannot write " + path + ": " + why}; };
  struct stat st;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    if (fstat(fd_, &st) != 0) return;
    toFile_ = S_ISREG(st.st_mode);
    // A larger pipe: fewer wake-ups of the writer and the reader.
    if (S_ISFIFO(st.st_mode)) fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    return;
  }
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw refuse(strerror(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe cannot be replaced by a rename: write it in place.
    fd_ = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw refuse(strerror(errno));
    return;
  }

  // Written beside the file the name leads to (a symbolic link stays one),
  // with the permissions the file has or a new file would get.
  target_ = path;
  mode_t mode;
  if (exists) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      target_ = real;
      free(real);
    }
    mode = st.st_mode & 0777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const std::string folder = Folder(target_);
  const std::string temporary = folder + "/.textcodec-XXXXXX";
  if (temporary.size() >= sizeof gTemporary) throw refuse(strerror(ENAMETOOLONG));
  CatchSignals();
  {
    SignalsHeld held;
    memcpy(gTemporary, temporary.c_str(), temporary.size() + 1);
    fd_ = mkostemp(gTemporary, O_CLOEXEC);
    if (fd_ < 0) {
      int error = errno;
      throw refuse("cannot make a new file in the folder " + folder + " to replace it with: " + strerror(error));
    }
    temporary_ = gTemporary;
    gHaveTemporary = 1;
  }
  toFile_ = true;
  if (fchmod(fd_, mode) != 0) throw refuse(strerror(errno));
}

Output::~Output() {
  if (fd_ > STDERR_FILENO) close(fd_);
  if (!committed_ && !temporary_.empty()) {
    SignalsHeld held;
    unlink(temporary_.c_str());
    gHaveTemporary = 0;
  }
}

void Output::Write(const uint8_t* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd_, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure{kWriteFailed, "cannot write " + name_ + ": " + strerror(errno)};
    done += static_cast<size_t>(n);
    written_ += n;
  }
}

void Output::Commit() {
  if (fd_ > STDERR_FILENO) {
    int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) throw Failure{kWriteFailed, "cannot write " + name_ + ": " + strerror(errno)};
  }
  if (temporary_.empty()) return;
  SignalsHeld held;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw Failure{kWriteFailed, "cannot replace " + name_ + ": " + strerror(errno)};
  }
  committed_ = true;
  gHaveTemporary = 0;
}

}  // namespace textcodec
