#pragma once
// Runs a piece of a test as an unprivileged user, so that file modes bind as they bind an
// operator: the tests run as root, and root reads and writes whatever the mode says.
#include <functional>
#include <optional>

#include <sys/types.h>

inline constexpr uid_t kOtherUser = 65534;  // nobody
inline constexpr gid_t kOtherGroup = 65534;

// The result of `check` run in a child process as kOtherUser; nothing when the process is
// not root and cannot become another user.
std::optional<bool> RunAsOtherUser(const std::function<bool()>& check);
