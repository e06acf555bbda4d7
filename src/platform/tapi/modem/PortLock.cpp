#include "platform/tapi/modem/PortLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace modemline {
namespace {

// The process a lock file names (ASCII, as every serial program since HoneyDanBer UUCP
// writes it); 0 when it names none.
long LockHolder(const std::string& file) {
  std::ifstream in(file);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return pid;
}

bool Alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Who holds a flock on the file `st` describes, from /proc/locks; 0 when it does not say.
long FlockHolder(const struct stat& st) {
  std::ifstream locks("/proc/locks");
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  for (std::string line; std::getline(locks, line);) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF"; waiters are marked "->".
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> where)) continue;
    if (where == device && pid > 0) return pid;
  }
  return 0;
}

}  // namespace

std::string ProcessName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  std::string id = "pid " + std::to_string(pid);
  return name.empty() ? id : name + " (" + id + ")";
}

std::string PortLock::FileFor(const std::string& path) const {
  char* real = ::realpath(path.c_str(), nullptr);
  std::string device = real != nullptr ? real : path;
  std::free(real);
  if (device.rfind("/dev/", 0) == 0) device.erase(0, 5);
  for (char& c : device) {
    if (c == '/') c = '_';
  }
  return folder_ + "/LCK.." + device;
}

int PortLock::TakeFile(const std::string& path, std::string* error) {
  Release();
  std::string file = FileFor(path);
  // Written whole under a name of our own, then linked: nobody reads a half-written lock.
  std::string mine = folder_ + "/LTMP.XXXXXX";
  int fd = ::mkostemp(mine.data(), O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "modem: %s: no lock file in %s (%s); only flock keeps others off it\n",
                 path.c_str(), folder_.c_str(), std::strerror(errno));
    return 0;
  }
  char text[16];
  int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
  ::fchmod(fd, 0644);  // whatever the umask: other serial programs read it
  ::close(fd);
  int result = 0;
  for (int attempt = 0; written && attempt < 2; ++attempt) {
    if (::link(mine.c_str(), file.c_str()) == 0) {
      taken_ = file;
      break;
    }
    if (errno != EEXIST) {
      std::fprintf(stderr, "modem: %s: no lock file %s (%s); only flock keeps others off it\n",
                   path.c_str(), file.c_str(), std::strerror(errno));
      break;
    }
    long holder = LockHolder(file);
    if (holder != 0 && Alive(holder)) {
      *error = "in use by " + (holder == ::getpid() ? "this program" : ProcessName(holder)) +
               ", whose lock is " + file;
      result = EBUSY;
      break;
    }
    // A lock left by a program that ended.
    ::unlink(file.c_str());
  }
  ::unlink(mine.c_str());
  return result;
}

int PortLock::LockDevice(int fd, std::string* error) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return 0;
  struct stat st {};
  long holder = ::fstat(fd, &st) == 0 ? FlockHolder(st) : 0;
  *error = "in use by " + (holder != 0 ? ProcessName(holder) : "another program") +
           ", which has locked it";
  return EBUSY;
}

void PortLock::Release() {
  if (taken_.empty()) return;
  // Only while it is still ours.
  if (LockHolder(taken_) == ::getpid()) ::unlink(taken_.c_str());
  taken_.clear();
}

}  // namespace modemline
