#pragma once
// Every SQLite connection this process opens while a spy lives, caught as it opens: for
// reading back what the code under test set on its own connections, and for planting
// faults there. One spy at a time.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavlo::testing {

class ConnectionSpy {
 public:
  // `onOpen` runs on each connection as it opens, before anything else does: as the
  // defaults of another build of SQLite would.
  explicit ConnectionSpy(std::string onOpen = {});
  ~ConnectionSpy();
  ConnectionSpy(const ConnectionSpy&) = delete;
  ConnectionSpy& operator=(const ConnectionSpy&) = delete;

  // In the order they were opened; valid while they stay open.
  std::vector<sqlite3*> connections() const;
};

// The integer in the first column of the first row of `sql` on `db`; fails the test when
// the statement fails.
std::int64_t integerOn(sqlite3* db, const std::string& sql);
// Runs `sql` on `db`; fails the test when it fails.
void execOn(sqlite3* db, const std::string& sql);

}  // namespace tavlo::testing
