// Store errors as HTTP answers.
#include "store/write_store_error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "store/errors.hpp"

namespace tavlo::store {
namespace {

// One row of the table: an error and the caller's message going in, the exact status and body
// expected out.
struct ErrorCase {
  const char* what;
  // Holds the category as well as the number, so a row can tell two errors with equal values
  // apart.
  std::error_code error;
  // Rows for errors other than invalid pass "unused", which their expected bodies leave out.
  std::string invalidMessage;
  int status;
  // Compared whole, so the escapes and the closing newline count.
  std::string body;
};

TEST(WriteStoreError, AnswersEachClassWithItsStatusAndMessage) {
  // Conflict and notEmpty share 409, and only the body tells them apart; a raw
  // SQLITE_CONSTRAINT_UNIQUE expects 500, not conflict's 409.
  const ErrorCase cases[] = {
      {"invalid", Errc::invalid, "分组归属无效", 400, "{\"error\":\"分组归属无效\"}\n"},
      {"invalid with the empty message", Errc::invalid, "", 400, "{\"error\":\"\"}\n"},
      {"invalid message escaped", Errc::invalid, "a<b", 400, "{\"error\":\"a\\u003cb\"}\n"},
      {"conflict", Errc::conflict, "unused", 409,
       "{\"error\":\"已有同名分组，请使用其他名称。\"}\n"},
      {"not found", Errc::notFound, "unused", 404, "{\"error\":\"分组不存在\"}\n"},
      {"not empty", Errc::notEmpty, "unused", 409, "{\"error\":\"栖盒上已经有分组数据\"}\n"},
      {"database", sqliteError(SQLITE_IOERR_WRITE), "unused", 500,
       "{\"error\":\"保存分组数据失败\"}\n"},
      {"constraint", sqliteError(SQLITE_CONSTRAINT_UNIQUE), "unused", 500,
       "{\"error\":\"保存分组数据失败\"}\n"},
      {"random source", std::error_code(EIO, std::system_category()), "unused", 500,
       "{\"error\":\"保存分组数据失败\"}\n"},
      // The same number in another category is not a store class.
      {"foreign value 1", std::error_code(1, std::generic_category()), "unused", 500,
       "{\"error\":\"保存分组数据失败\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each row, so nothing set by an earlier one can satisfy the checks.
    http::Response res;
    writeStoreError(res, c.error, c.invalidMessage);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    const std::string* type = res.find("Content-Type");
    // Fatal, because the next line dereferences the pointer; the remaining rows are then not run.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(*type, "application/json; charset=utf-8");
  }
}

}  // namespace
}  // namespace tavlo::store
