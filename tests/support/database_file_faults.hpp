#pragma once
// A disk that refuses writes to database files while told to, and takes everything else:
// in write-ahead mode a commit writes only the log, and only a checkpoint writes the
// database file, so this fails checkpoints and nothing else. It is SQLite's default VFS
// (a wrapper of the one before it) for connections opened while it lives; those must be
// closed before it goes. One at a time.

namespace tavlo::testing {

class DatabaseFileFaults {
 public:
  DatabaseFileFaults();
  ~DatabaseFileFaults();
  DatabaseFileFaults(const DatabaseFileFaults&) = delete;
  DatabaseFileFaults& operator=(const DatabaseFileFaults&) = delete;

  // From now on, writes to database files fail with an I/O error, or succeed again.
  void refuse(bool refusing);
  // The writes refused so far.
  int refused() const;
};

}  // namespace tavlo::testing
