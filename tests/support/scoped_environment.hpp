/*
 * Each change first saves the variable's present value, or the fact that it had none, and the
 * destructor plays the saved values back. The environment belongs to the whole process, so other
 * threads see the changes while the object lives.
 */
#pragma once
// Sets or removes environment variables for one test (or one case) and restores them afterwards.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavlo::testing {

// The variables from which proxies are taken.
inline constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    // Newest first, so the oldest value wins: with "x" set to "1" and then "2", the list holds
    // "x", "1", and going backwards ends on "x".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }
  void unsetProxies() {
    for (const char* name : kProxyVariables) unset(name);
  }

 private:
  void remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // Copied, since a later setenv may invalidate getenv's pointer. An empty value stays distinct
    // from an absent one.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tavlo::testing
