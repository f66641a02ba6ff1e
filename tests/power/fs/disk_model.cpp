/*
 * Applies each change to the backing folder at once and records how to take it back, so that a
 * simulated power cut can return to the durable state. Data changes pass through state and
 * saveSectors, which keep old sectors per inode; name changes go to one ordered journal, with
 * removed names parked in the trash. A successful sync or syncNames discards such records, while
 * cut plays them back. One mutex guards all of this: public operations take it, and the private
 * helpers other than waitSlowSync expect it to be held. Call settle last, since it closes the
 * model's descriptors.
 */
#include "disk_model.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <thread>

namespace tavlo::powerfs {

namespace {

off_t sizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : 0;
}

// A symbolic link to a folder counts as no folder, so forget unlinks it as a plain name.
bool isFolder(int dir, const std::string& name) {
  struct stat st {};
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A folder that can't be read counts as not empty, so toTrash refuses to remove it. Once fdopendir
// succeeds, the listing owns the descriptor and closedir closes it.
bool emptyFolder(int dir, const std::string& name) {
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") empty = false;
  }
  closedir(listing);
  return empty;
}

}  // namespace

DiskModel::DiskModel(int root, std::filesystem::path trash) : root_(root), trash_(std::move(trash)) {
  std::error_code ignored;
  std::filesystem::create_directories(trash_, ignored);
  trashFd_ = open(trash_.c_str(), O_PATH | O_DIRECTORY);
}

// With remaining at 2, two calls fail and the third passes; -1 is never counted down and lasts
// until heal or failNext replaces it. The error is written only on failure, so callers preset EIO
// for the cut case.
bool DiskModel::failing(Fault& fault, int& error) {
  if (fault.remaining == 0) return false;
  if (fault.remaining > 0) --fault.remaining;
  error = fault.error;
  return true;
}

// Keyed by device and inode, so all descriptors of a file share one record, even after a rename.
DiskModel::FileState* DiskModel::state(int fd, bool make) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return nullptr;
  const FileKey key{st.st_dev, st.st_ino};
  if (auto found = files_.find(key); found != files_.end()) return &found->second;
  if (!make) return nullptr;
  // Until its first change, all of the file is as durable as the disk.
  FileState fresh;
  // The duplicate outlives the caller's descriptor and keeps the inode from being freed, so its
  // number can't pass to another file while the record exists.
  fresh.fd = dup(fd);
  fresh.durableSize = st.st_size;
  return &files_.emplace(key, std::move(fresh)).first->second;
}

// Call this before the bytes in [from, to) change. From 500 to 1030 it covers sectors 0, 1 and 2.
int DiskModel::saveSectors(FileState& file, off_t from, off_t to) {
  for (off_t sector = from / kSector; sector * kSector < to; ++sector) {
    auto [found, added] = file.sectors.try_emplace(sector);
    // Written again: the next sync writes the sector, whatever a failed one dropped.
    found->second.lost = false;
    // The first saved copy is the durable one; saving again would record unsynced bytes in its
    // place.
    if (!added) continue;
    const off_t start = sector * kSector;
    // With a durable size of 700, sector 1 saves 188 bytes. Sector 2 saves none, but its entry
    // stays to mark it as changed.
    const off_t end = std::min(start + kSector, file.durableSize);
    if (end <= start) continue;
    std::string& bytes = found->second.bytes;
    bytes.resize(static_cast<std::size_t>(end - start));
    const ssize_t got = pread(file.fd, bytes.data(), bytes.size(), start);
    if (got < 0) {
      // An entry left here without bytes would pass for a saved sector, and a cut would write
      // zeros over durable data.
      file.sectors.erase(found);
      return -errno;
    }
    bytes.resize(static_cast<std::size_t>(got));
  }
  return 0;
}

ssize_t DiskModel::read(int fd, char* buffer, std::size_t size, off_t offset) {
  std::lock_guard lock(mutex_);
  int error = EIO;
  if (cut_ || failing(readFault_, error)) return -error;
  const ssize_t got = pread(fd, buffer, size, offset);
  return got < 0 ? -errno : got;
}

ssize_t DiskModel::write(int fd, const char* buffer, std::size_t size, off_t offset) {
  std::lock_guard lock(mutex_);
  int error = EIO;
  if (cut_ || failing(writeFault_, error)) return -error;
  FileState* file = state(fd, true);
  if (file == nullptr) return -EIO;
  if (int saved = saveSectors(*file, offset, offset + static_cast<off_t>(size)); saved < 0) return saved;
  const ssize_t put = pwrite(fd, buffer, size, offset);
  return put < 0 ? -errno : put;
}

int DiskModel::truncate(int fd, off_t size) {
  std::lock_guard lock(mutex_);
  if (cut_) return -EIO;
  FileState* file = state(fd, true);
  if (file == nullptr) return -EIO;
  // Only durable bytes need keeping: what a shrink cuts off, or what it cut off earlier
  // and a growth now fills with zeros.
  const off_t now = sizeOf(fd);
  // Shrinking a durable 2000 bytes to 600 saves sectors 1 to 3, from the one holding the new end
  // to the one holding the old end.
  const off_t from = std::min(now, size);
  if (int saved = saveSectors(*file, from, std::min(std::max(now, size), file->durableSize)); saved < 0) return saved;
  return ftruncate(fd, size) == 0 ? 0 : -errno;
}

// Call it before taking the mutex, which isn't recursive. The count goes up before the sleep, so
// status can show a sync while it is held up.
void DiskModel::waitSlowSync() {
  std::chrono::milliseconds slow;
  {
    std::lock_guard lock(mutex_);
    slow = slowSync_;
    ++slowed_;
  }
  // Outside the lock: a slow sync holds up its caller only, as on a real card.
  std::this_thread::sleep_for(slow);
  std::lock_guard lock(mutex_);
  --slowed_;
}

int DiskModel::sync(int fd) {
  waitSlowSync();
  std::lock_guard lock(mutex_);
  int error = EIO;
  // Checked after the delay, so a power cut during the wait fails this sync too.
  if (cut_) return -EIO;
  ++syncs_;
  FileState* file = state(fd, false);
  if (failing(syncFault_, error)) {
    ++failedSyncs_;
    if (file != nullptr) {
      // The old bytes stay saved beside the mark, so a cut can still restore them.
      for (auto& [sector, saved] : file->sectors) saved.lost = true;
    }
    return -error;
  }
  if (file == nullptr) return 0;
  // Lost sectors outlive a successful sync: if sector 3 was dropped by a failed sync and only
  // sector 4 written since, 4 is forgotten and 3 would still be reverted by a cut.
  std::erase_if(file->sectors, [](const auto& entry) { return !entry.second.lost; });
  file->durableSize = sizeOf(fd);
  return 0;
}

int DiskModel::create(const std::string& name, int flags, mode_t mode, int& fd) {
  std::lock_guard lock(mutex_);
  if (cut_) return -EIO;
  struct stat st {};
  // Looked up before the open, because O_CREAT doesn't tell whether the file was new. Journalling
  // an existing file would make a cut delete it.
  const bool existed = fstatat(root_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  fd = openat(root_, name.c_str(), flags | O_CREAT, mode);
  if (fd < 0) return -errno;
  if (!existed) journal_.push_back({NameChange::created, name, ""});
  return 0;
}

int DiskModel::makeFolder(const std::string& name, mode_t mode) {
  std::lock_guard lock(mutex_);
  if (cut_) return -EIO;
  if (mkdirat(root_, name.c_str(), mode) != 0) return -errno;
  journal_.push_back({NameChange::madeFolder, name, ""});
  return 0;
}

// Checks by hand what unlink and rmdir would, since renameat moves files and full folders alike.
// The counter gives each removal its own trash name, so removing the same name twice doesn't
// overwrite the first.
int DiskModel::toTrash(const std::string& name, bool folder) {
  struct stat st {};
  if (fstatat(root_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  if (folder && !S_ISDIR(st.st_mode)) return -ENOTDIR;
  if (!folder && S_ISDIR(st.st_mode)) return -EISDIR;
  if (folder && !emptyFolder(root_, name)) return -ENOTEMPTY;
  const std::string kept = "n" + std::to_string(++trashed_);
  if (renameat(root_, name.c_str(), trashFd_, kept.c_str()) != 0) return -errno;
  journal_.push_back({NameChange::removed, name, kept});
  return 0;
}

int DiskModel::remove(const std::string& name, bool folder) {
  std::lock_guard lock(mutex_);
  if (cut_) return -EIO;
  return toTrash(name, folder);
}

int DiskModel::rename(const std::string& from, const std::string& to, unsigned flags) {
  std::lock_guard lock(mutex_);
  if (cut_) return -EIO;
  if ((flags & ~RENAME_NOREPLACE) != 0) return -EINVAL;
  struct stat source {}, target {};
  if (fstatat(root_, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
  if (fstatat(root_, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) {
    if (flags & RENAME_NOREPLACE) return -EEXIST;
    // Both names are links to the same file; rename then succeeds and changes nothing, as POSIX
    // has it.
    if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) return 0;
    if (S_ISDIR(source.st_mode) && !S_ISDIR(target.st_mode)) return -ENOTDIR;
    // The replaced name goes to the trash first, so that a cut can bring it back.
    if (int moved = toTrash(to, S_ISDIR(target.st_mode)); moved < 0) return moved;
  }
  if (renameat(root_, from.c_str(), root_, to.c_str()) != 0) {
    const int error = errno;
    if (!journal_.empty() && journal_.back().kind == NameChange::removed && journal_.back().name == to) {
      undo(journal_.back());
      journal_.pop_back();
    }
    return -error;
  }
  journal_.push_back({NameChange::moved, from, to});
  return 0;
}

int DiskModel::syncNames() {
  waitSlowSync();
  std::lock_guard lock(mutex_);
  int error = EIO;
  if (cut_) return -EIO;
  ++syncs_;
  // A failure leaves the journal as it was, so a later folder sync can still commit these names,
  // unlike the data of a failed file sync.
  if (failing(folderSyncFault_, error)) {
    ++failedSyncs_;
    return -error;
  }
  for (const auto& change : journal_) forget(change);
  journal_.clear();
  return 0;
}

// Relies on every later change having been undone already; otherwise the names it looks for may
// have moved.
void DiskModel::undo(const NameChange& change) {
  switch (change.kind) {
    case NameChange::created:
      unlinkat(root_, change.name.c_str(), 0);
      break;
    case NameChange::madeFolder:
      unlinkat(root_, change.name.c_str(), AT_REMOVEDIR);
      break;
    case NameChange::moved:
      renameat(root_, change.target.c_str(), root_, change.name.c_str());
      break;
    case NameChange::removed:
      renameat(trashFd_, change.target.c_str(), root_, change.name.c_str());
      break;
  }
}

void DiskModel::forget(const NameChange& change) {
  if (change.kind != NameChange::removed) return;
  // toTrash accepts only empty folders, so removing the directory entry is enough.
  unlinkat(trashFd_, change.target.c_str(), isFolder(trashFd_, change.target) ? AT_REMOVEDIR : 0);
}

void DiskModel::revert(FileState& file, bool torn, std::mt19937_64& rng) {
  const off_t now = sizeOf(file.fd);
  const off_t size = torn && rng() % 2 == 0 ? now : file.durableSize;
  // The size is set first, and the sector writes below stay within it, so they can't grow the file
  // again.
  if (ftruncate(file.fd, size) != 0) return;
  for (const auto& [sector, saved] : file.sectors) {
    const off_t start = sector * kSector;
    if (start >= size) break;
    // A sector whose failed sync dropped it never reaches the disk.
    const bool reached = torn && !saved.lost && rng() % 2 == 0;
    if (reached) continue;
    // Bytes past the durable end were never on the disk: a grown file shows zeros there.
    std::string bytes = saved.bytes;
    // If a durable size of 700 grew to a surviving 1500, sector 1 is its 188 saved bytes padded to
    // 512, and sector 2 becomes 476 zeros.
    bytes.resize(static_cast<std::size_t>(std::min(start + kSector, size) - start), '\0');
    (void)!pwrite(file.fd, bytes.data(), bytes.size(), start);
  }
}

bool DiskModel::cut(bool torn, std::uint64_t seed) {
  std::lock_guard lock(mutex_);
  if (cut_) return false;
  cut_ = true;
  std::mt19937_64 rng(seed);
  // Works through the model's own descriptors, so files that were renamed or lie in the trash are
  // reverted as well.
  for (auto& [key, file] : files_) {
    revert(file, torn, rng);
    close(file.fd);
  }
  files_.clear();
  // Undone last first, so that each change finds the names as it left them.
  const std::size_t kept = torn ? rng() % (journal_.size() + 1) : 0;
  for (std::size_t i = journal_.size(); i > kept; --i) undo(journal_[i - 1]);
  for (std::size_t i = 0; i < kept; ++i) forget(journal_[i]);
  journal_.clear();
  return true;
}

// Replaces the fault in force instead of adding to it; a letter other than s, d or r sets the
// write fault.
void DiskModel::failNext(char kind, Fault fault) {
  std::lock_guard lock(mutex_);
  (kind == 's' ? syncFault_ : kind == 'd' ? folderSyncFault_ : kind == 'r' ? readFault_ : writeFault_) = fault;
}

// Syncs already sleeping keep the delay they copied.
void DiskModel::slowSyncs(std::chrono::milliseconds extra) {
  std::lock_guard lock(mutex_);
  slowSync_ = extra;
}

// Neither restores the power after a cut nor clears the marks on lost sectors.
void DiskModel::heal() {
  std::lock_guard lock(mutex_);
  syncFault_ = folderSyncFault_ = readFault_ = writeFault_ = {};
  slowSync_ = {};
}

std::string DiskModel::status() {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  out << "syncs " << syncs_ << "\nfailed syncs " << failedSyncs_ << "\ncut " << (cut_ ? 1 : 0) << "\nslowed "
      << slowed_ << "\n";
  return out.str();
}

void DiskModel::settle() {
  std::lock_guard lock(mutex_);
  // The trash must be emptied first, because the final remove deletes only an empty folder. The
  // root descriptor stays open: it belongs to the caller.
  for (const auto& change : journal_) forget(change);
  journal_.clear();
  for (auto& [key, file] : files_) close(file.fd);
  files_.clear();
  if (trashFd_ >= 0) close(trashFd_);
  trashFd_ = -1;
  std::error_code ignored;
  std::filesystem::remove(trash_, ignored);
}

}  // namespace tavlo::powerfs
