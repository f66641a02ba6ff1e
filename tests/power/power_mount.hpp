#pragma once
// powerfs (tests/power/fs) mounted over a backing folder for a test: a disk whose power
// the test can cut and whose faults it can choose. The mount lasts as long as the object.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/child_process.hpp"

namespace tavlo::testing {

class PowerMount {
 public:
  // Mounts powerfs at `mountPoint` (an empty folder) over `backing`. The error is why
  // FUSE cannot be mounted here (no /dev/fuse, no privilege, no powerfs built for want
  // of libfuse3): the caller skips with it.
  // Any other failure throws.
  static std::expected<PowerMount, std::string> mount(const std::filesystem::path& backing,
                                                      const std::filesystem::path& mountPoint);
  PowerMount(PowerMount&& other) noexcept
      : process_(std::exchange(other.process_, std::nullopt)), mountPoint_(other.mountPoint_) {}
  PowerMount& operator=(PowerMount&&) = delete;
  ~PowerMount();

  const std::filesystem::path& path() const { return mountPoint_; }

  // Sends one command of the control file ("fail sync 1", "slow 1000", "heal", ...);
  // false when powerfs refuses it.
  bool command(std::string_view line) const;
  // The power goes: unsynced changes are lost, or torn when `torn`; afterwards every
  // operation on the mount fails. The seed chooses what a torn cut keeps.
  void cut(bool torn = false, std::uint64_t seed = 0) const;
  // powerfs's counter of syncs (files and folders), failed ones included.
  std::uint64_t syncs() const;
  // The syncs held up by the slow-sync delay ("slow MS") at this moment.
  std::uint64_t slowedSyncs() const;

  // Unmounts, waiting for powerfs to end; what remains is in the backing folder.
  void unmount();

 private:
  PowerMount(ChildProcess process, std::filesystem::path mountPoint)
      : process_(std::move(process)), mountPoint_(std::move(mountPoint)) {}

  std::optional<ChildProcess> process_;
  std::filesystem::path mountPoint_;
};

// The powerfs executable built beside the tests.
std::string powerfsBinary();

}  // namespace tavlo::testing
