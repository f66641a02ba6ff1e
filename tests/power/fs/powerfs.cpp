// powerfs: a FUSE file system over a backing folder that can lose its power and fail like
// a worn card, for the tests. What it keeps and loses: disk_model.hpp.
//
//   powerfs BACKING MOUNTPOINT [FUSE options]     (in the foreground; SIGTERM unmounts)
//
// Commands are written, one per write, to the file .powerfs at the mount's root (mode
// 0600, owned by root; it is not listed). Reading it gives counters ("syncs N"; "slowed
// N", the syncs held up by the slow-sync delay at that moment).
//   cut [torn [SEED]]                  the power goes: unsynced changes lost (or torn);
//                                      every later operation fails with EIO
//   fail sync|dirsync|read|write N|always
//                                      the next N operations of that kind (a file's
//                                      sync, a folder's sync, ...) fail with EIO
//   fail write N|always nospace        ... writes with ENOSPC
//   slow MS                            every sync takes MS milliseconds longer
//   heal                               no more faults or slowness
//
// Exit status: fuse_main's (4 when the file system cannot be mounted: no /dev/fuse, no
// privilege), 2 for bad arguments.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "disk_model.hpp"

namespace {

using tavlo::powerfs::DiskModel;
using tavlo::powerfs::Fault;

constexpr const char* kControl = "/.powerfs";
constexpr std::uint64_t kControlHandle = UINT64_MAX;

int root = -1;
DiskModel* disk = nullptr;

bool isControl(const char* path) { return path != nullptr && std::strcmp(path, kControl) == 0; }

// The name relative to the backing folder.
std::string relative(const char* path) { return path[1] == '\0' ? "." : std::string(path + 1); }

// SQLite maps its shared-memory index (the "-shm" file beside a WAL database) and never
// syncs it. A mapping needs the kernel's page cache; every other file is opened for
// direct I/O, so that each read and write reaches the model (and its faults) instead
// of being served from, or held in, that cache.
bool mapped(const char* path) {
  const std::string_view name = path == nullptr ? "" : path;
  return name.ends_with("-shm");
}

int fail() { return -errno; }

// A file made by someone else than root belongs to them, as on a local disk.
void giveToCaller(const std::string& name) {
  if (geteuid() != 0) return;
  const fuse_context* caller = fuse_get_context();
  (void)fchownat(root, name.c_str(), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW);
}

std::optional<int> count(const std::string& word) {
  if (word == "always") return -1;
  try {
    std::size_t used = 0;
    const int n = std::stoi(word, &used);
    if (used == word.size() && n >= 0) return n;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

int command(const std::string& line) {
  std::istringstream words(line);
  std::string verb, a, b, c;
  words >> verb >> a >> b >> c;
  if (verb == "cut" && (a.empty() || a == "torn")) {
    std::uint64_t seed = std::random_device{}();
    if (!b.empty()) seed = std::stoull(b);
    return disk->cut(a == "torn", seed) ? 0 : -EALREADY;
  }
  if (verb == "fail" && (a == "sync" || a == "dirsync" || a == "read" || a == "write")) {
    const auto n = count(b);
    if (!n || (!c.empty() && (c != "nospace" || a != "write"))) return -EINVAL;
    disk->failNext(a[0], Fault{*n, c == "nospace" ? ENOSPC : EIO});
    return 0;
  }
  if (verb == "slow" && count(a).value_or(-1) >= 0) {
    disk->slowSyncs(std::chrono::milliseconds(*count(a)));
    return 0;
  }
  if (verb == "heal" && a.empty()) {
    disk->heal();
    return 0;
  }
  return -EINVAL;
}

void* onInit(fuse_conn_info* conn, fuse_config* cfg) {
  cfg->use_ino = 1;
  // Open files that lose their name are reached through their handle.
  cfg->nullpath_ok = 1;
  cfg->hard_remove = 1;
  cfg->direct_io = 0;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  // Locks stay in the kernel (SQLite's fcntl locks work between all processes on the
  // mount); truncation on open comes as a truncate of its own; every write is passed on
  // at once.
  conn->want &= ~(FUSE_CAP_POSIX_LOCKS | FUSE_CAP_FLOCK_LOCKS | FUSE_CAP_ATOMIC_O_TRUNC | FUSE_CAP_WRITEBACK_CACHE);
  return nullptr;
}

int onGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (isControl(path)) {
    *st = {};
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = 4096;
    return 0;
  }
  if (fi != nullptr && fi->fh != kControlHandle) return fstat(static_cast<int>(fi->fh), st) == 0 ? 0 : fail();
  return fstatat(root, relative(path).c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

// A folder's handle is a descriptor of the backing folder: with open files reached by
// handle, the path may be missing.
int onOpendir(const char* path, fuse_file_info* fi) {
  const int fd = openat(root, relative(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fail();
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int onReaddir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
  const int fd = dup(static_cast<int>(fi->fh));
  if (fd < 0) return fail();
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    close(fd);
    return -error;
  }
  rewinddir(listing);
  while (const dirent* entry = readdir(listing)) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
  closedir(listing);
  return 0;
}

int onReleasedir(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int onMkdir(const char* path, mode_t mode) {
  const int made = disk->makeFolder(relative(path), mode);
  if (made == 0) giveToCaller(relative(path));
  return made;
}

int onUnlink(const char* path) { return disk->remove(relative(path), false); }
int onRmdir(const char* path) { return disk->remove(relative(path), true); }
int onRename(const char* from, const char* to, unsigned flags) { return disk->rename(relative(from), relative(to), flags); }

int onChmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi != nullptr) return fchmod(static_cast<int>(fi->fh), mode) == 0 ? 0 : fail();
  return fchmodat(root, relative(path).c_str(), mode, 0) == 0 ? 0 : fail();
}

int onChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  if (fi != nullptr) return fchown(static_cast<int>(fi->fh), uid, gid) == 0 ? 0 : fail();
  return fchownat(root, relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int onUtimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (fi != nullptr) return futimens(static_cast<int>(fi->fh), times) == 0 ? 0 : fail();
  return utimensat(root, relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int onTruncate(const char* path, off_t size, fuse_file_info* fi) {
  if (isControl(path) || (fi != nullptr && fi->fh == kControlHandle)) return 0;  // `echo cut > .powerfs`
  if (fi != nullptr) return disk->truncate(static_cast<int>(fi->fh), size);
  const int fd = openat(root, relative(path).c_str(), O_RDWR);
  if (fd < 0) return fail();
  const int done = disk->truncate(fd, size);
  close(fd);
  return done;
}

// The model reads a sector's old bytes before it changes them: backing files are opened
// for reading and writing whatever the caller asked (the kernel has checked its rights).
int openBacking(const std::string& name, int flags, std::optional<mode_t> mode, fuse_file_info* fi, const char* path) {
  flags &= ~(O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NOCTTY);
  int fd = -1;
  if (mode) {
    if (int made = disk->create(name, flags | O_RDWR | (fi->flags & O_EXCL), *mode, fd); made < 0) return made;
    giveToCaller(name);
  } else {
    fd = openat(root, name.c_str(), flags | O_RDWR);
    if (fd < 0) fd = openat(root, name.c_str(), flags | (fi->flags & O_ACCMODE));
    if (fd < 0) return fail();
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  fi->direct_io = mapped(path) ? 0 : 1;
  fi->keep_cache = 0;
  return 0;
}

int onOpen(const char* path, fuse_file_info* fi) {
  if (isControl(path)) {
    fi->fh = kControlHandle;
    fi->direct_io = 1;
    return 0;
  }
  return openBacking(relative(path), fi->flags, std::nullopt, fi, path);
}

int onCreate(const char* path, mode_t mode, fuse_file_info* fi) {
  if (isControl(path)) return -EEXIST;
  return openBacking(relative(path), fi->flags, mode, fi, path);
}

int onRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (fi->fh == kControlHandle) {
    const std::string text = disk->status();
    if (offset >= static_cast<off_t>(text.size())) return 0;
    const std::size_t n = std::min(size, text.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<int>(n);
  }
  return static_cast<int>(disk->read(static_cast<int>(fi->fh), buffer, size, offset));
}

int onWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (fi->fh == kControlHandle) {
    const int done = command(std::string(buffer, size));
    return done < 0 ? done : static_cast<int>(size);
  }
  return static_cast<int>(disk->write(static_cast<int>(fi->fh), buffer, size, offset));
}

int onStatfs(const char*, struct statvfs* st) { return fstatvfs(root, st) == 0 ? 0 : fail(); }

int onRelease(const char*, fuse_file_info* fi) {
  if (fi->fh != kControlHandle) close(static_cast<int>(fi->fh));
  return 0;
}

int onFsync(const char*, int, fuse_file_info* fi) {
  if (fi->fh == kControlHandle) return 0;
  return disk->sync(static_cast<int>(fi->fh));
}

int onFsyncdir(const char*, int, fuse_file_info*) { return disk->syncNames(); }

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE options]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path backing = std::filesystem::absolute(argv[1]);
  root = ::open(backing.c_str(), O_PATH | O_DIRECTORY);
  if (root < 0) {
    std::perror(argv[1]);
    return 2;
  }
  // Removed names wait beside the backing folder, on its file system.
  DiskModel model(root, backing.parent_path() / ("." + backing.filename().string() + ".powerfs-trash"));
  disk = &model;

  fuse_operations ops{};
  ops.init = onInit;
  ops.getattr = onGetattr;
  ops.opendir = onOpendir;
  ops.readdir = onReaddir;
  ops.releasedir = onReleasedir;
  ops.mkdir = onMkdir;
  ops.unlink = onUnlink;
  ops.rmdir = onRmdir;
  ops.rename = onRename;
  ops.chmod = onChmod;
  ops.chown = onChown;
  ops.utimens = onUtimens;
  ops.truncate = onTruncate;
  ops.open = onOpen;
  ops.create = onCreate;
  ops.read = onRead;
  ops.write = onWrite;
  ops.statfs = onStatfs;
  ops.release = onRelease;
  ops.fsync = onFsync;
  ops.fsyncdir = onFsyncdir;

  // Root mounts for everyone (the service gives up root before it opens its files) and
  // lets the kernel check permissions against the backing files' owners and modes.
  std::string options = "fsname=powerfs,subtype=powerfs,default_permissions";
  if (geteuid() == 0) options += ",allow_other";
  std::vector<char*> args{argv[0], const_cast<char*>("-f"), const_cast<char*>("-o"), options.data(), argv[2]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  const int status = fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
  model.settle();
  return status;
}
