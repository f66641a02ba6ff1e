#include "support/wal_index.hpp"

#include <cstring>
#include <fstream>

namespace tavlo::testing {

WalIndex readWalIndex(const std::filesystem::path& dbFile) {
  // The layout (SQLite's file format, in the machine's byte order): a 48-byte header,
  // mxFrame at its offset 16, written twice; then the checkpoint information, nBackfill
  // first, at offset 96.
  char bytes[100] = {};
  std::ifstream shm(dbFile.string() + "-shm", std::ios::binary);
  shm.read(bytes, sizeof bytes);
  WalIndex index;
  std::memcpy(&index.frames, bytes + 16, sizeof index.frames);
  std::memcpy(&index.copied, bytes + 96, sizeof index.copied);
  return index;
}

}  // namespace tavlo::testing
