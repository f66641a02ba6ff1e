/*
 * Each SQLite file operation passes through a thin wrapper to the VFS that was the default before,
 * and only fileWrite can answer for itself. vfsOpen marks which files are main databases, and
 * fileWrite checks that mark together with the global refusing switch. SQLite allocates one block
 * per file, holding File first and the wrapped VFS's own file right behind it. The constructor
 * must size that block and set wrapped before it registers the VFS.
 */
#include "support/database_file_faults.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

namespace tavlo::testing {
namespace {

// Atomic because a test may flip the switch or read the count while other threads write through
// SQLite.
std::atomic<bool> refusing{false};
std::atomic<int> refusedWrites{0};
sqlite3_vfs* wrapped = nullptr;

// The wrapper's file: the wrapped VFS's own file follows it in the same allocation.
struct File {
  // Must stay the first member: SQLite passes around a sqlite3_file pointer, and of() casts it
  // back to File.
  sqlite3_file base;
  bool database;
  // One File past this one is where the wrapped file begins.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// The wrapped file's 64-bit members stay aligned behind it, on 32-bit targets too.
static_assert(sizeof(File) % 8 == 0);

File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
// Looked up per file, since a VFS may give different files different method tables.
const sqlite3_io_methods& realMethods(sqlite3_file* f) { return *of(f)->real()->pMethods; }

int fileClose(sqlite3_file* f) { return realMethods(f).xClose(of(f)->real()); }
int fileRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
  return realMethods(f).xRead(of(f)->real(), buf, amount, offset);
}
int fileWrite(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
  // Logs and journals have database false, so they're written even while refusing. Truncating,
  // syncing and reading a database file also go on as usual.
  if (of(f)->database && refusing) {
    ++refusedWrites;
    return SQLITE_IOERR_WRITE;
  }
  return realMethods(f).xWrite(of(f)->real(), buf, amount, offset);
}
int fileTruncate(sqlite3_file* f, sqlite3_int64 size) { return realMethods(f).xTruncate(of(f)->real(), size); }
int fileSync(sqlite3_file* f, int flags) { return realMethods(f).xSync(of(f)->real(), flags); }
int fileSize(sqlite3_file* f, sqlite3_int64* size) { return realMethods(f).xFileSize(of(f)->real(), size); }
int fileLock(sqlite3_file* f, int lock) { return realMethods(f).xLock(of(f)->real(), lock); }
int fileUnlock(sqlite3_file* f, int lock) { return realMethods(f).xUnlock(of(f)->real(), lock); }
int fileReserved(sqlite3_file* f, int* out) { return realMethods(f).xCheckReservedLock(of(f)->real(), out); }
int fileControl(sqlite3_file* f, int op, void* arg) { return realMethods(f).xFileControl(of(f)->real(), op, arg); }
int fileSector(sqlite3_file* f) { return realMethods(f).xSectorSize(of(f)->real()); }
int fileCharacteristics(sqlite3_file* f) { return realMethods(f).xDeviceCharacteristics(of(f)->real()); }
int fileShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return realMethods(f).xShmMap(of(f)->real(), region, size, extend, out);
}
int fileShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return realMethods(f).xShmLock(of(f)->real(), offset, n, flags);
}
void fileShmBarrier(sqlite3_file* f) { realMethods(f).xShmBarrier(of(f)->real()); }
int fileShmUnmap(sqlite3_file* f, int deleting) { return realMethods(f).xShmUnmap(of(f)->real(), deleting); }

// Version 2: the shared memory write-ahead mode needs, and no memory-mapped reads, which
// would read past the wrapper.
const sqlite3_io_methods methods = {
    2,          fileClose,    fileRead,  fileWrite,       fileTruncate, fileSync,       fileSize,
    fileLock,   fileUnlock,   fileReserved, fileControl, fileSector, fileCharacteristics, fileShmMap,
    fileShmLock, fileShmBarrier, fileShmUnmap, nullptr, nullptr,
};

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = of(f);
  // SQLite calls xClose after an open only when pMethods is set, so it starts out null.
  file->base.pMethods = nullptr;
  // SQLite sets this flag for main database files, not for their write-ahead log, rollback journal
  // or temporary files.
  file->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = wrapped->xOpen(wrapped, name, file->real(), flags, outFlags);
  // Follows the wrapped file rather than rc: if a failed open still set its methods, SQLite must
  // close it, and it does so through fileClose.
  if (file->real()->pMethods != nullptr) file->base.pMethods = &methods;
  return rc;
}
int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return wrapped->xDelete(wrapped, name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return wrapped->xAccess(wrapped, name, flags, out);
}
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return wrapped->xFullPathname(wrapped, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return wrapped->xDlOpen(wrapped, name); }
void vfsDlError(sqlite3_vfs*, int size, char* out) { wrapped->xDlError(wrapped, size, out); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))() { return wrapped->xDlSym(wrapped, handle, symbol); }
void vfsDlClose(sqlite3_vfs*, void* handle) { wrapped->xDlClose(wrapped, handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) { return wrapped->xRandomness(wrapped, size, out); }
int vfsSleep(sqlite3_vfs*, int micros) { return wrapped->xSleep(wrapped, micros); }
int vfsCurrentTime(sqlite3_vfs*, double* out) { return wrapped->xCurrentTime(wrapped, out); }
int vfsLastError(sqlite3_vfs*, int size, char* out) { return wrapped->xGetLastError(wrapped, size, out); }
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return wrapped->xCurrentTimeInt64(wrapped, out); }

// The two zeros, szOsFile and mxPathname, are filled in by the constructor from the wrapped VFS.
// Version 2 adds vfsCurrentTimeInt64; the three system call hooks after it belong to version 3 and
// stay null.
sqlite3_vfs faultVfs = {
    2,       0,          0,         nullptr,          "tavlo-database-file-faults", nullptr,
    vfsOpen, vfsDelete,  vfsAccess, vfsFullPathname,  vfsDlOpen,  vfsDlError,
    vfsDlSym, vfsDlClose, vfsRandomness, vfsSleep, vfsCurrentTime, vfsLastError,
    vfsCurrentTimeInt64, nullptr, nullptr, nullptr,
};

}  // namespace

DatabaseFileFaults::DatabaseFileFaults() {
  refusing = false;
  refusedWrites = 0;
  // Must run before registration, while the default is still another VFS. A second instance alive
  // at the same time would find faultVfs here and forward to itself without end.
  wrapped = sqlite3_vfs_find(nullptr);
  // Room for both files in one block: with a 16-byte File and a wrapped size of 120, SQLite
  // allocates 136.
  faultVfs.szOsFile = static_cast<int>(sizeof(File)) + wrapped->szOsFile;
  faultVfs.mxPathname = wrapped->mxPathname;
  EXPECT_EQ(sqlite3_vfs_register(&faultVfs, 1), SQLITE_OK);
}

DatabaseFileFaults::~DatabaseFileFaults() {
  sqlite3_vfs_unregister(&faultVfs);
  // Registering a VFS again only makes it the default once more.
  sqlite3_vfs_register(wrapped, 1);
}

void DatabaseFileFaults::refuse(bool refuse) { refusing = refuse; }

// Counts from construction; refuse(false) doesn't reset it.
int DatabaseFileFaults::refused() const { return refusedWrites; }

}  // namespace tavlo::testing
