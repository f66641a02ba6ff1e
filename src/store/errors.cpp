/*
 * Gives the store's own failures and SQLite's failures a category each, so that both travel as
 * plain std::error_code. The two factories pair a number with its category, and the constraint
 * tests compare both halves of that pair. Callers can thus turn a database refusal into a store
 * error without reading message text.
 */
#include "store/errors.hpp"

#include <sqlite3.h>

namespace tavlo::store {
namespace {

class StoreCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "store"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::invalid:
        return "invalid";
      case Errc::conflict:
        return "conflict";
      case Errc::notFound:
        return "not found";
      case Errc::notEmpty:
        return "not empty";
    }
    return "unknown store error";
  }
};

class SqliteCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "sqlite"; }
  std::string message(int value) const override { return sqlite3_errstr(value); }
};

}  // namespace

const std::error_category& storeCategory() noexcept {
  // Categories are compared by address, so all codes must share this one object.
  static const StoreCategory category;
  return category;
}

std::error_code make_error_code(Errc e) noexcept { return {static_cast<int>(e), storeCategory()}; }

const std::error_category& sqliteCategory() noexcept {
  static const SqliteCategory category;
  return category;
}

std::error_code sqliteError(int extendedCode) noexcept { return {extendedCode, sqliteCategory()}; }

bool isForeignKey(std::error_code ec) noexcept {
  // Matches the extended code only; plain SQLITE_CONSTRAINT gives false.
  return ec.category() == sqliteCategory() && ec.value() == SQLITE_CONSTRAINT_FOREIGNKEY;
}

bool isUniqueViolation(std::error_code ec) noexcept {
  return ec.category() == sqliteCategory() &&
         (ec.value() == SQLITE_CONSTRAINT_UNIQUE || ec.value() == SQLITE_CONSTRAINT_PRIMARYKEY);
}

}  // namespace tavlo::store
