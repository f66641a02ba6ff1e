// The store's error vocabulary.
#include "store/errors.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <system_error>
#include <utility>

namespace tavlo::store {
namespace {

TEST(StoreErrors, ClassesHaveTheirShortTexts) {
  const std::pair<Errc, const char*> cases[] = {
      {Errc::invalid, "invalid"},
      {Errc::conflict, "conflict"},
      {Errc::notFound, "not found"},
      {Errc::notEmpty, "not empty"},
  };
  for (const auto& [e, text] : cases) {
    // The conversion from Errc picks the store's own category, which keeps these small numbers
    // apart from those of other error sources.
    EXPECT_EQ(std::error_code(e).message(), text);
    EXPECT_EQ(std::error_code(e).category(), storeCategory());
  }
}

TEST(StoreErrors, DatabaseErrorsCarryTheExtendedCodeAndSqliteText) {
  EXPECT_EQ(sqliteError(SQLITE_CONSTRAINT_FOREIGNKEY).value(), SQLITE_CONSTRAINT_FOREIGNKEY);
  // The value keeps the extended code, 787, while the text is that of its primary code, 19.
  EXPECT_EQ(sqliteError(SQLITE_CONSTRAINT_FOREIGNKEY).message(), sqlite3_errstr(SQLITE_CONSTRAINT));
  EXPECT_NE(sqliteError(SQLITE_ERROR), Errc::invalid);  // the same number, another class
  EXPECT_TRUE(isForeignKey(sqliteError(SQLITE_CONSTRAINT_FOREIGNKEY)));
  EXPECT_FALSE(isForeignKey(sqliteError(SQLITE_CONSTRAINT_UNIQUE)));
  // The number alone is not enough: the same value in another category is no foreign key error.
  EXPECT_FALSE(
      isForeignKey(std::error_code(SQLITE_CONSTRAINT_FOREIGNKEY, std::generic_category())));
  EXPECT_TRUE(isUniqueViolation(sqliteError(SQLITE_CONSTRAINT_UNIQUE)));
  // SQLite reports a duplicate primary key under a code of its own, so both codes have to be
  // recognised as a duplicate.
  EXPECT_TRUE(isUniqueViolation(sqliteError(SQLITE_CONSTRAINT_PRIMARYKEY)));
  EXPECT_FALSE(isUniqueViolation(sqliteError(SQLITE_CONSTRAINT_NOTNULL)));
}

}  // namespace
}  // namespace tavlo::store
