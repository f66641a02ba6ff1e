#include "service/privileges.hpp"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "service/log.hpp"

namespace tavlo::service {
namespace {

constexpr uid_t kUnprivilegedUser = 1000;
constexpr gid_t kUnprivilegedGroup = 1000;

void fatalIfFailed(int rc, const char* call) {
  if (rc == 0) return;
  logLine(std::string(call) + ": " + std::generic_category().message(errno));
  std::exit(1);
}

}  // namespace

void dropRoot() {
  if (geteuid() != 0) return;
  // Groups first: once the user id is gone, the group calls are no longer allowed.
  fatalIfFailed(setgroups(0, nullptr), "setgroups");
  fatalIfFailed(setgid(kUnprivilegedGroup), "setgid");
  fatalIfFailed(setuid(kUnprivilegedUser), "setuid");
}

}  // namespace tavlo::service
