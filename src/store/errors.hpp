#pragma once
// The store's error vocabulary: four fixed classes, and SQLite failures carried as
// error codes of their own category (value: extended result code, message: SQLite's text).
#include <expected>
#include <string>
#include <system_error>

namespace tavlo::store {

enum class Errc {
  invalid = 1,  // "invalid": the request breaks a key or value rule
  conflict,     // "conflict": a uniqueness constraint refused a group
  notFound,     // "not found": the named group does not exist
  notEmpty,     // "not empty": an import was refused because the store holds data
};

const std::error_category& storeCategory() noexcept;
std::error_code make_error_code(Errc e) noexcept;

// SQLite failures: value is the extended result code.
const std::error_category& sqliteCategory() noexcept;
// An error for a failed SQLite call; message() is SQLite's text for the code.
std::error_code sqliteError(int extendedCode) noexcept;

// Constraint failures sorted by SQLite's extended result code.
bool isForeignKey(std::error_code ec) noexcept;       // a reference to no stored row
bool isUniqueViolation(std::error_code ec) noexcept;  // a UNIQUE or PRIMARY KEY clash

template <class T>
using Result = std::expected<T, std::error_code>;

}  // namespace tavlo::store

template <>
struct std::is_error_code_enum<tavlo::store::Errc> : std::true_type {};
