// The write ceilings the service's write paths are compared with, on a database file
// that already carries the service's schema (a fresh one, copied from a store the
// service created). Write-ahead log, synchronous FULL, foreign keys on: the service's
// own settings.
//
//   write_ceiling upsert DB SECONDS KEYS
//     single-row upserts into notes, each its own transaction, keys cycling over KEYS
//     note keys, every one changing its note (the text carries this process's id and a
//     counter); prints: upserts=N seconds=S per_second=R
//   write_ceiling import SOURCE DB
//     reads every row of groups, assignments and notes from SOURCE (untimed), then
//     inserts them into DB with prepared statements in one transaction;
//     prints: rows=N ms=T  (wall time from BEGIN to the end of COMMIT)
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void die(sqlite3* db, const char* what) {
  fprintf(stderr, "write_ceiling: %s: %s\n", what, db ? sqlite3_errmsg(db) : "?");
  exit(1);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static sqlite3* open_db(const char* path) {
  sqlite3* db = NULL;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) != SQLITE_OK) {
    die(db, path);
  }
  static const char* const kSettings[] = {
      "PRAGMA foreign_keys = ON",
      "PRAGMA journal_mode = WAL",
      "PRAGMA synchronous = FULL",
      "PRAGMA busy_timeout = 5000",
  };
  for (size_t i = 0; i < sizeof kSettings / sizeof kSettings[0]; ++i) {
    if (sqlite3_exec(db, kSettings[i], NULL, NULL, NULL) != SQLITE_OK) die(db, kSettings[i]);
  }
  return db;
}

static sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = NULL;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, NULL) != SQLITE_OK) die(db, sql);
  return stmt;
}

static void step_done(sqlite3* db, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) die(db, sqlite3_sql(stmt));
  sqlite3_reset(stmt);
}

static int upsert(const char* path, double duration, int keys) {
  sqlite3* db = open_db(path);
  sqlite3_stmt* stmt = prepare(db,
                               "INSERT INTO notes (note_key, body) VALUES (?, ?) "
                               "ON CONFLICT(note_key) DO UPDATE SET body = excluded.body");
  char key[64];
  char body[64];
  long count = 0;
  const double start = now();
  double elapsed = 0;
  do {
    ++count;
    const int kn = snprintf(key, sizeof key, "peer:device-%ld", count % keys);
    const int bn = snprintf(body, sizeof body, "note %ld-%ld", (long)getpid(), count);
    sqlite3_bind_text(stmt, 1, key, kn, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, body, bn, SQLITE_STATIC);
    step_done(db, stmt);  // autocommit: one transaction, one commit per upsert
    elapsed = now() - start;
  } while (elapsed < duration);
  printf("upserts=%ld seconds=%.3f per_second=%.1f\n", count, elapsed, (double)count / elapsed);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return 0;
}

// Every row of one table, kept as protected values.
struct table {
  const char* name;
  int columns;
  long rows;
  sqlite3_value** values;  // rows * columns
};

static void read_table(sqlite3* db, struct table* t) {
  char sql[128];
  snprintf(sql, sizeof sql, "SELECT * FROM %s", t->name);
  sqlite3_stmt* stmt = prepare(db, sql);
  t->columns = sqlite3_column_count(stmt);
  long capacity = 1024;
  t->values = malloc(sizeof(sqlite3_value*) * (size_t)capacity * (size_t)t->columns);
  t->rows = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (t->rows == capacity) {
      capacity *= 2;
      t->values = realloc(t->values, sizeof(sqlite3_value*) * (size_t)capacity * (size_t)t->columns);
    }
    for (int c = 0; c < t->columns; ++c) {
      t->values[t->rows * t->columns + c] = sqlite3_value_dup(sqlite3_column_value(stmt, c));
    }
    ++t->rows;
  }
  if (rc != SQLITE_DONE) die(db, sql);
  sqlite3_finalize(stmt);
}

static int import(const char* source_path, const char* path) {
  // Parents before children: assignments refer to groups.
  struct table tables[3] = {{"groups", 0, 0, NULL}, {"assignments", 0, 0, NULL}, {"notes", 0, 0, NULL}};
  sqlite3* source = NULL;
  if (sqlite3_open_v2(source_path, &source, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) die(source, source_path);
  for (int i = 0; i < 3; ++i) read_table(source, &tables[i]);
  sqlite3_close(source);

  sqlite3* db = open_db(path);
  long total = 0;
  const double start = now();
  if (sqlite3_exec(db, "BEGIN", NULL, NULL, NULL) != SQLITE_OK) die(db, "BEGIN");
  for (int i = 0; i < 3; ++i) {
    struct table* t = &tables[i];
    char sql[256];
    int n = snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (", t->name);
    for (int c = 0; c < t->columns; ++c) n += snprintf(sql + n, sizeof sql - (size_t)n, c ? ", ?" : "?");
    snprintf(sql + n, sizeof sql - (size_t)n, ")");
    sqlite3_stmt* stmt = prepare(db, sql);
    for (long r = 0; r < t->rows; ++r) {
      for (int c = 0; c < t->columns; ++c) sqlite3_bind_value(stmt, c + 1, t->values[r * t->columns + c]);
      step_done(db, stmt);
    }
    sqlite3_finalize(stmt);
    total += t->rows;
  }
  if (sqlite3_exec(db, "COMMIT", NULL, NULL, NULL) != SQLITE_OK) die(db, "COMMIT");
  const double elapsed = now() - start;
  printf("rows=%ld groups=%ld assignments=%ld notes=%ld ms=%.3f\n", total, tables[0].rows, tables[1].rows,
         tables[2].rows, elapsed * 1e3);
  sqlite3_close(db);
  for (int i = 0; i < 3; ++i) {
    for (long v = 0; v < tables[i].rows * tables[i].columns; ++v) sqlite3_value_free(tables[i].values[v]);
    free(tables[i].values);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "upsert") == 0) {
    const int keys = atoi(argv[4]);
    if (keys <= 0) return 2;
    return upsert(argv[2], atof(argv[3]), keys);
  }
  if (argc == 4 && strcmp(argv[1], "import") == 0) return import(argv[2], argv[3]);
  fprintf(stderr, "usage: write_ceiling upsert DB SECONDS KEYS | write_ceiling import SOURCE DB\n");
  return 2;
}
