// The read floor of GET /tavlo: the four snapshot SELECTs in one read transaction,
// prepared once, every column of every row read, nothing formatted, in a loop.
// Prints the CPU time per snapshot (this process's user + system time).
//
//   read_floor DB SECONDS
//
// Output, one line: snapshots=N cpu_us=X rows=G/A/N/S bytes=B
// where G/A/N/S are the rows of each query in one snapshot and B the column bytes read.
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static const char* const kQueries[4] = {
    "SELECT id, name, code, start_port, accent FROM groups ORDER BY created_at, id",
    "SELECT rule_key, group_id FROM assignments ORDER BY rule_key",
    "SELECT note_key, body FROM notes ORDER BY note_key",
    "SELECT rule_key, scheme FROM schemes ORDER BY rule_key",
};

static sqlite3* db;
static volatile int64_t port_sum;  // keeps the integer reads

static void die(const char* what) {
  fprintf(stderr, "read_floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
  exit(1);
}

static sqlite3_stmt* prepare(const char* sql) {
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, NULL) != SQLITE_OK) die(sql);
  return stmt;
}

static void run(sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_sql(stmt));
  sqlite3_reset(stmt);
}

static double seconds(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// One snapshot; adds each query's row count to rows[] and returns the text bytes read.
static uint64_t snapshot(sqlite3_stmt* begin, sqlite3_stmt* commit, sqlite3_stmt* const* queries,
                         long* rows) {
  uint64_t bytes = 0;
  run(begin);
  for (int q = 0; q < 4; ++q) {
    sqlite3_stmt* stmt = queries[q];
    const int columns = sqlite3_column_count(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        if (q == 0 && c == 3) {  // start_port
          port_sum += sqlite3_column_int64(stmt, c);
        } else {
          const unsigned char* text = sqlite3_column_text(stmt, c);
          const int n = sqlite3_column_bytes(stmt, c);
          if (text == NULL && n != 0) die("column without text");
          bytes += (uint64_t)n;
          if (n > 0) port_sum += text[n - 1];  // touch the text itself
        }
      }
      ++rows[q];
    }
    if (rc != SQLITE_DONE) die(sqlite3_sql(stmt));
    sqlite3_reset(stmt);
  }
  run(commit);
  return bytes;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: read_floor DB SECONDS\n");
    return 2;
  }
  const double duration = atof(argv[2]);
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK) {
    die(argv[1]);
  }
  sqlite3_stmt* begin = prepare("BEGIN");
  sqlite3_stmt* commit = prepare("COMMIT");
  sqlite3_stmt* queries[4];
  for (int q = 0; q < 4; ++q) queries[q] = prepare(kQueries[q]);

  // One snapshot to learn the shape, then a short warm-up.
  long rows[4] = {0, 0, 0, 0};
  const uint64_t bytes = snapshot(begin, commit, queries, rows);
  const long shape[4] = {rows[0], rows[1], rows[2], rows[3]};
  const double warm_until = seconds(CLOCK_MONOTONIC) + 0.2;
  while (seconds(CLOCK_MONOTONIC) < warm_until) snapshot(begin, commit, queries, rows);

  volatile uint64_t sink = 0;
  long count = 0;
  const double wall_start = seconds(CLOCK_MONOTONIC);
  const double cpu_start = seconds(CLOCK_PROCESS_CPUTIME_ID);
  do {
    for (int i = 0; i < 16; ++i, ++count) sink += snapshot(begin, commit, queries, rows);
  } while (seconds(CLOCK_MONOTONIC) - wall_start < duration);
  const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  (void)sink;

  printf("snapshots=%ld cpu_us=%.3f rows=%ld/%ld/%ld/%ld bytes=%llu\n", count, cpu * 1e6 / (double)count,
         shape[0], shape[1], shape[2], shape[3], (unsigned long long)bytes);
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  for (int q = 0; q < 4; ++q) sqlite3_finalize(queries[q]);
  sqlite3_close(db);
  return 0;
}
