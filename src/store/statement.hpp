#pragma once
// A borrowed, cached SQLite statement for one use: bind, step, read columns. Whatever
// path leaves the scope, the statement is reset and its bindings cleared, so the cache
// never hands out a statement that still holds a read open or old parameters.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "store/errors.hpp"

namespace tavlo::store {

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Binds the parameters ?1, ?2, ... in order: texts (with their exact length) or integers.
  template <class... Args>
  Result<void> bind(const Args&... args) {
    [[maybe_unused]] int index = 0;
    Result<void> outcome;
    // Stops at the first parameter that fails to bind.
    (void)((outcome = bindOne(++index, args)) && ...);
    return outcome;
  }

  // One step: true when a row is ready to read, false at the end.
  Result<bool> step();
  // Steps to the end, ignoring any rows (pragmas answer with one).
  Result<void> run();

  std::string text(int column) const;
  std::int64_t integer(int column) const;

 private:
  Result<void> bindOne(int index, std::string_view value);
  Result<void> bindOne(int index, std::int64_t value);
  template <class T>
  requires std::is_convertible_v<const T&, std::string_view> &&
      (!std::is_same_v<T, std::string_view>)Result<void> bindOne(int index, const T& value) {
    return bindOne(index, std::string_view(value));
  }

  sqlite3_stmt* stmt_;
};

}  // namespace tavlo::store
