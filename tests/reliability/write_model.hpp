#pragma once
// One client's stream of writes and what the store may hold for them after the service
// was killed in the middle of it. Each client writes only keys (and groups) of its own,
// one request at a time, so after a crash every key holds either the value of the last
// write that was answered with success, or that of the one write still unanswered.
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "snapshot.hpp"
#include "support/service_process.hpp"

namespace tavlo::testing {

// What a key holds; nullopt when the store has no entry for it.
using Value = std::optional<std::string>;

struct KeyState {
  Value acked;
  std::optional<Value> inFlight;  // the value of the unanswered write, if one was sent
};

class ClientModel {
 public:
  explicit ClientModel(int client);

  // Writes over one connection until a write goes unanswered, `stop` is set or a bound
  // is reached. Counts the writes answered with success in `acked`.
  void run(const ServiceProcess& service, std::mt19937 rng, const std::atomic<bool>& stop,
           std::atomic<int>& acked);

  // What in `snapshot` contradicts this client's answered writes, one text per finding.
  std::vector<std::string> check(const Snapshot& snapshot) const;
  // Takes the store's present state as acknowledged, once it has been checked.
  void settle(const Snapshot& snapshot);

  // Whether the group, or the key of the collection, belongs to this client.
  bool ownsGroup(const StoredGroup& group) const;
  bool ownsKey(const std::string& key) const;
  // Answers that were neither the expected success nor missing, one text each.
  const std::vector<std::string>& refusals() const { return refusals_; }

 private:
  struct Collection {
    const char* name;  // as in the snapshot, for findings
    std::map<std::string, KeyState> keys;
  };
  enum class Outcome { acked, refused, unanswered };

  Outcome send(HttpClient& client, const char* method, const std::string& target, const std::string& body,
               int expectedStatus, std::string* answerBody = nullptr);
  bool writeEntry(HttpClient& client, std::mt19937& rng, Collection& collection, const std::string& key);
  bool createGroup(HttpClient& client, std::mt19937& rng, const std::string& name);
  bool deleteGroup(HttpClient& client, std::string id);  // a copy: the id is erased here
  void checkKeys(const Collection& collection, const text::TextMap& stored, std::vector<std::string>& findings) const;

  std::string prefix_;  // "c<n>-", at the start of everything this client names
  Collection assignments_{"assignments", {}};
  Collection notes_{"notes", {}};
  Collection schemes_{"schemes", {}};
  std::map<std::string, StoredGroup> groups_;  // acknowledged and not deleted, by id
  std::set<std::string> deleted_;              // acknowledged deletions
  std::optional<std::string> creating_;        // name of an unanswered creation
  std::optional<std::string> deleting_;        // id of an unanswered deletion
  std::vector<std::string> refusals_;
  int written_ = 0;  // numbers names and note texts, so none repeats
};

}  // namespace tavlo::testing
