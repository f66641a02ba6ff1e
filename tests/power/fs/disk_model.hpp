#pragma once
// A disk with a volatile write cache, over a backing folder: what powerfs keeps when the
// power goes, and the faults of a failing card.
//
// Every change reaches the backing folder at once (so reads, mappings and locks behave as
// on any file system), and the model remembers how to take it back:
// - Data: before a 512-byte sector of a file is first changed after the file's last
//   sync, its durable bytes are saved. A sync of the file forgets them (the sectors are
//   on the disk now); a cut of the power writes them back and sets the file to its
//   durable size. In torn mode each changed sector reaches the disk or not by chance,
//   and so does the new size: writes torn and reordered, as a disk's cache does.
// - Names: a create, mkdir, unlink, rmdir or rename is journalled in order and becomes
//   durable only when a folder is synced, which makes every name change before it
//   durable (a journalling file system commits its metadata in order). A file's own
//   sync keeps its data, not its name: that is all POSIX promises, and so a program that
//   relies on more (on ext4's habit of committing the journal with a file's sync) is
//   caught here rather than on some other file system. A removed name is moved to a
//   trash folder until then, so that a cut can bring it back. In torn mode a random
//   prefix of the journal survives (the background commits a journal makes).
// - A failed sync drops that file's unsynced changes as Linux does after a write-back
//   error: the bytes stay readable (the page cache keeps them, marked clean) but never
//   reach the disk, not even with a later sync that succeeds, unless written again.
// Attribute changes (mode, owner, times) are not modelled: they are durable at once.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::powerfs {

// The next `remaining` operations of a kind fail with `error`; -1 is every one.
struct Fault {
  int remaining = 0;
  int error = 0;
};

class DiskModel {
 public:
  static constexpr off_t kSector = 512;

  // `root` is an open descriptor of the backing folder; removed names wait in `trash`,
  // a folder on the same file system.
  DiskModel(int root, std::filesystem::path trash);

  // Data of an open backing file (opened for reading and writing when possible). Each
  // returns what the system call would, or -errno.
  ssize_t read(int fd, char* buffer, std::size_t size, off_t offset);
  ssize_t write(int fd, const char* buffer, std::size_t size, off_t offset);
  int truncate(int fd, off_t size);
  int sync(int fd);

  // Names, relative to the backing folder ("." is the folder itself).
  int create(const std::string& name, int flags, mode_t mode, int& fd);
  int makeFolder(const std::string& name, mode_t mode);
  int remove(const std::string& name, bool folder);
  int rename(const std::string& from, const std::string& to, unsigned flags);
  int syncNames();

  // Every operation fails with EIO once the power is cut.
  bool cut(bool torn, std::uint64_t seed);
  void failNext(char kind, Fault fault);  // 's'ync of a file, 'd'irectory sync, 'r'ead or 'w'rite
  void slowSyncs(std::chrono::milliseconds extra);
  void heal();  // no more faults or slowness
  std::string status();

  // Unmounted with the power on: the journal is kept, the trash emptied.
  void settle();

 private:
  // Sleeps for the slow-sync delay in force, without holding the model's lock.
  void waitSlowSync();
  struct Saved {
    std::string bytes;  // the sector's durable bytes (shorter at the durable end)
    bool lost = false;  // a failed sync dropped the sector's new bytes
  };
  struct FileState {
    int fd = -1;  // our own descriptor: valid across renames and removals
    off_t durableSize = 0;
    std::map<off_t, Saved> sectors;  // changed since the last sync, by index
  };
  struct NameChange {
    enum Kind { created, madeFolder, moved, removed } kind;
    std::string name;    // created, made, the source of a move, the removed name
    std::string target;  // the target of a move, or the removed name's place in the trash
  };

  using FileKey = std::pair<dev_t, ino_t>;
  FileState* state(int fd, bool make);
  int saveSectors(FileState& file, off_t from, off_t to);
  bool failing(Fault& fault, int& error);
  int toTrash(const std::string& name, bool folder);
  void undo(const NameChange& change);
  void forget(const NameChange& change);
  void revert(FileState& file, bool torn, std::mt19937_64& rng);

  std::mutex mutex_;
  int root_;
  std::filesystem::path trash_;
  int trashFd_ = -1;
  std::uint64_t trashed_ = 0;
  std::map<FileKey, FileState> files_;
  std::vector<NameChange> journal_;
  Fault syncFault_, folderSyncFault_, readFault_, writeFault_;
  std::chrono::milliseconds slowSync_{0};
  bool cut_ = false;
  std::uint64_t syncs_ = 0, failedSyncs_ = 0;
  std::uint64_t slowed_ = 0;  // syncs waiting out the slow-sync delay now
};

}  // namespace tavlo::powerfs
