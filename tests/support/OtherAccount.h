// A second Unix account for the tests that run as root, and a way to run code as it.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace tavrin::testing {

constexpr const char* kAccount = "tavrin-test";

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The second account, created on first use.
inline Account OtherAccount() {
  if (!::getpwnam(kAccount)) {
    const std::string command = std::string(
                                    "useradd --system --no-create-home --shell "
                                    "/usr/sbin/nologin ") +
                                kAccount;
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command << " failed";
  }
  const passwd* pw = ::getpwnam(kAccount);
  if (!pw) return {};
  return {pw->pw_uid, pw->pw_gid};
}

// Runs `body` in a child process, as `as` when given and with `limits` applied, and returns
// what it said: empty when everything held.
inline std::string InChild(const std::function<std::string()>& body, const Account* as = nullptr,
                           const std::function<void()>& limits = {}) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string said;
    if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) {
      said = "could not become the other account";
    } else {
      if (limits) limits();
      said = body();
    }
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) said += " (the child did not end normally)";
  return said;
}

}  // namespace tavrin::testing
