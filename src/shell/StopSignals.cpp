#include "shell/StopSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

StopSignals::StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  fd_ = signalfd(-1, &stop, SFD_CLOEXEC);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) ::close(fd_);
}

// Every signal is taken, also after the first, so that a later one does not keep the
// descriptor readable for a loop that polls it.
bool StopSignals::WaitFor(int milliseconds) {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, stopped_ ? 0 : milliseconds) > 0 && (ready.revents & POLLIN) != 0) {
    signalfd_siginfo signal;
    if (::read(fd_, &signal, sizeof signal) > 0) stopped_ = true;
  }
  return stopped_;
}
