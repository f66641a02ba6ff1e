#pragma once
// What SQLite's shared index of a write-ahead log (the "-shm" file beside the database)
// says of the log, read without a connection, so without checkpointing anything: how many
// frames the log holds, and how many of them a checkpoint has copied into the database.
#include <cstdint>
#include <filesystem>

namespace tavlo::testing {

struct WalIndex {
  std::uint32_t frames = 0;  // mxFrame: the last committed frame
  std::uint32_t copied = 0;  // nBackfill: frames checkpointed into the database file
  // Everything in the log is in the database file too: the next commit writes the log
  // from its start.
  bool checkpointed() const { return copied == frames; }
};

// The index of the database `dbFile`; all zeros when there is none.
WalIndex readWalIndex(const std::filesystem::path& dbFile);

}  // namespace tavlo::testing
