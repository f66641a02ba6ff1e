#pragma once
// Checks of a database file made directly with SQLite, while no service has it open.
#include <filesystem>
#include <string>
#include <vector>

namespace tavlo::testing {

// What SQLite finds wrong with the file: its own integrity check, assignments whose
// group is missing, groups with an empty column. Empty when all is well; a file SQLite
// cannot open or read fails the test. The file is opened read-only, so whatever journal
// a killed service left stays for the next start.
std::vector<std::string> databaseDefects(const std::filesystem::path& dbFile);

}  // namespace tavlo::testing
