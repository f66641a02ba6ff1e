// By which scheme ("http" or "https") a rule is reached.
#include "store/keys.hpp"
#include "store/store.hpp"
#include "store/store_impl.hpp"

namespace tavlo::store {

Result<void> Store::SetScheme(std::string_view ruleKey, std::string_view scheme) {
  if (!validToken(ruleKey)) return std::unexpected(Errc::invalid);
  Connection& db = impl_->db;
  // An empty scheme clears the rule's entry; clearing one that has no row also succeeds, since a
  // DELETE matching nothing is no error.
  if (scheme.empty()) return db.exec("DELETE FROM schemes WHERE rule_key = ?", ruleKey);
  // The match is exact and case-sensitive, so "HTTPS" is refused.
  if (scheme != "http" && scheme != "https") return std::unexpected(Errc::invalid);
  return db.exec(
      "INSERT INTO schemes (rule_key, scheme) VALUES (?, ?) "
      "ON CONFLICT(rule_key) DO UPDATE SET scheme = excluded.scheme",
      ruleKey, scheme);
}

}  // namespace tavlo::store
