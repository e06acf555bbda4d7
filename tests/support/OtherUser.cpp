#include "support/OtherUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

std::optional<bool> RunAsOtherUser(const std::function<bool()>& check) {
  if (::geteuid() != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    bool dropped = ::setgroups(0, nullptr) == 0 &&
                   ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 &&
                   ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
    ::_exit(!dropped ? 2 : check() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}
