/*
 * Starts powerfs as a child process over a backing folder, waits until it answers, and then talks
 * to it through one control file inside the mount. Commands, cuts among them, are written to that
 * file, and the counters are read back from it. Failures to mount are of two kinds: those a test
 * may skip for are returned, the rest are thrown. The child belongs to the PowerMount object,
 * which ends it once, in unmount or at the latest in the destructor.
 */
#include "power_mount.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavlo::testing {

namespace {

using namespace std::chrono_literals;

// fuse_main's exit status when the mount itself fails.
constexpr int kMountFailed = 4;

std::filesystem::path controlFile(const std::filesystem::path& mountPoint) { return mountPoint / ".powerfs"; }

}  // namespace

std::string powerfsBinary() { return POWERFS_BINARY; }

std::expected<PowerMount, std::string> PowerMount::mount(const std::filesystem::path& backing,
                                                         const std::filesystem::path& mountPoint) {
  if (powerfsBinary().empty()) {
    return std::unexpected("powerfs was not built: this build was configured without libfuse3 (libfuse3-dev)");
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    return std::unexpected("FUSE is not available here: /dev/fuse: " + std::string(std::strerror(errno)));
  }
  std::filesystem::create_directories(backing);
  std::filesystem::create_directories(mountPoint);
  ChildProcess process = ChildProcess::start(powerfsBinary(), {.args = {backing.string(), mountPoint.string()}, .env = {}});
  struct stat st {};
  // Each turn looks for an ended child before it looks for the control file, so a powerfs that
  // fails at the start is reported at once, with its own error text, and not after 20 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (auto status = process.waitExit(0ms)) {
      const std::string said = process.stderrText();
      if (*status == kMountFailed) return std::unexpected("FUSE cannot be mounted here: " + said);
      throw std::runtime_error("powerfs ended with status " + std::to_string(*status) + ": " + said);
    }
    if (stat(controlFile(mountPoint).c_str(), &st) == 0) return PowerMount(std::move(process), mountPoint);
    std::this_thread::sleep_for(10ms);
  }
  // No PowerMount exists yet whose destructor would clean up, so the child and a half-made mount
  // are removed here.
  process.kill(SIGKILL);
  process.waitExit(10s);
  umount2(mountPoint.c_str(), MNT_DETACH);
  throw std::runtime_error("powerfs did not mount in time: " + process.stderrText());
}

PowerMount::~PowerMount() {
  try {
    unmount();
  } catch (const std::exception&) {
    // Unmounted lazily at the least; nothing more to do in a destructor.
  }
}

bool PowerMount::command(std::string_view line) const {
  const int fd = ::open(controlFile(mountPoint_).c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open powerfs's control file: " + std::string(std::strerror(errno)));
  // The result of the write is the verdict: "heal" is accepted when all 4 bytes are taken.
  const bool accepted = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return accepted;
}

void PowerMount::cut(bool torn, std::uint64_t seed) const {
  const std::string line = torn ? "cut torn " + std::to_string(seed) : "cut";
  if (!command(line)) throw std::runtime_error("powerfs refused: " + line);
}

std::uint64_t PowerMount::syncs() const {
  std::ifstream status(controlFile(mountPoint_));
  // Reads the status as pairs of words, so each entry before "syncs" must be exactly two words or
  // the pairs shift.
  for (std::string name, value; status >> name >> value;) {
    if (name == "syncs") return std::stoull(value);
  }
  throw std::runtime_error("powerfs's status has no sync count");
}

std::uint64_t PowerMount::slowedSyncs() const {
  std::ifstream status(controlFile(mountPoint_));
  for (std::string line; std::getline(status, line);) {
    // "slowed " is 7 characters long, so "slowed 3" leaves "3" to convert.
    if (line.starts_with("slowed ")) return std::stoull(line.substr(7));
  }
  throw std::runtime_error("powerfs's status has no count of slowed syncs");
}

void PowerMount::unmount() {
  if (!process_) return;
  // Emptied before the waiting starts, so a second call, such as the destructor's after an
  // explicit unmount, returns at once.
  ChildProcess process = std::move(*process_);
  process_.reset();
  // libfuse ends its loop on SIGTERM and unmounts.
  process.kill(SIGTERM);
  if (!process.waitExit(20s)) {
    process.kill(SIGKILL);
    process.waitExit(10s);
  }
  // Whatever still holds a file open there keeps the mount busy: detach it all the same.
  umount2(mountPoint_.c_str(), MNT_DETACH);
}

}  // namespace tavlo::testing
