/*
 * Plays one client's random writes against a running service and tracks what the store may hold if
 * the service dies before answering. A write is noted as pending before its request goes out. An
 * answer settles that note as acknowledged or dropped, and silence leaves it standing. run()
 * returns at the first silence, so a settled model enters check() with at most one pending write
 * to allow for. settle() then adopts the snapshot as the acknowledged state, so it must follow
 * check(), whose evidence it overwrites, and precede the next run(). Nothing here locks, so these
 * calls must not overlap on one model.
 */
#include "write_model.hpp"

#include <iterator>

namespace tavlo::testing {

namespace {

constexpr int kKeysPerCollection = 4;
constexpr int kWritesPerRound = 400;  // a bound only: the kill comes long before

std::string show(const Value& value) { return value ? "\"" + *value + "\"" : "(none)"; }

// Keeps an absent key (nullopt) apart from a key stored with an empty text (a Value holding "").
Value lookup(const text::TextMap& map, const std::string& key) {
  auto found = map.find(key);
  return found == map.end() ? Value{} : Value{found->second};
}

template <class Container>
const auto& pick(std::mt19937& rng, const Container& items) {
  // The container must not be empty, as a remainder by zero is undefined. run() creates a group
  // whenever there is none, so groups_ has an element by the time it is picked from.
  return *std::next(items.begin(), static_cast<long>(rng() % items.size()));
}

}  // namespace

ClientModel::ClientModel(int client) : prefix_("c" + std::to_string(client) + "-") {
  // operator[] inserts each key with an empty state. The key set never grows after this, so
  // writeEntry() can use at() and checkKeys() can call any other key of this client unknown.
  // Client 3 gets "c3-a0" to "c3-a3", "peer:c3-n0" and so on.
  for (int k = 0; k < kKeysPerCollection; ++k) {
    assignments_.keys[prefix_ + "a" + std::to_string(k)];
    notes_.keys["peer:" + prefix_ + "n" + std::to_string(k)];
    schemes_.keys[prefix_ + "s" + std::to_string(k)];
  }
}

// The dash closing the prefix matters: "c12-g5" does not start with "c1-", so client 1 does not
// claim the groups of client 12.
bool ClientModel::ownsGroup(const StoredGroup& group) const { return group.name.starts_with(prefix_); }

bool ClientModel::ownsKey(const std::string& key) const {
  return key.starts_with(prefix_) || key.starts_with("peer:" + prefix_);
}

ClientModel::Outcome ClientModel::send(HttpClient& client, const char* method, const std::string& target,
                                       const std::string& body, int expectedStatus, std::string* answerBody) {
  auto answer = client.request(method, target, body);
  // Without an answer it stays open whether the service applied the write, so the caller must keep
  // its pending note.
  if (!answer) return Outcome::unanswered;
  if (answer->status != expectedStatus) {
    refusals_.push_back(std::string(method) + " " + target + " " + body + " -> " + std::to_string(answer->status) +
                        " " + answer->body);
    return Outcome::refused;
  }
  if (answerBody) *answerBody = std::move(answer->body);
  return Outcome::acked;
}

bool ClientModel::writeEntry(HttpClient& client, std::mt19937& rng, Collection& collection, const std::string& key) {
  const char* method = "PUT";
  std::string target, body;
  Value stored;
  // Collections are told apart by address, so the argument has to be the member itself and not a
  // copy. A `stored` left at nullopt stands for a removal in every branch.
  if (&collection == &notes_) {
    // A blank text removes the note.
    stored = rng() % 4 == 0 ? Value{} : Value{"v" + std::to_string(written_)};
    target = "/notes";
    body = R"({"key":")" + key + R"(","text":")" + stored.value_or("   ") + "\"}";
  } else if (&collection == &schemes_) {
    static const char* const kSchemes[] = {"http", "https", ""};
    const std::string scheme = kSchemes[rng() % 3];
    stored = scheme.empty() ? Value{} : Value{scheme};
    target = "/schemes";
    body = R"({"ruleKey":")" + key + R"(","scheme":")" + scheme + "\"}";
  } else if (rng() % 4 == 0) {
    method = "DELETE";
    target = "/assignments";
    body = R"({"ruleKey":")" + key + "\"}";
  } else {
    stored = pick(rng, groups_).first;
    target = "/assignments";
    body = R"({"ruleKey":")" + key + R"(","groupId":")" + *stored + "\"}";
  }
  KeyState& state = collection.keys.at(key);
  // Set before sending, so that an unanswered request leaves it behind. The two layers of optional
  // differ: an outer value holding nullopt is a pending removal, while an outer nullopt means
  // nothing is pending.
  state.inFlight = stored;
  const Outcome outcome = send(client, method, target, body, 204);
  if (outcome == Outcome::unanswered) return false;
  if (outcome == Outcome::acked) state.acked = stored;
  state.inFlight.reset();
  return outcome == Outcome::acked;
}

bool ClientModel::createGroup(HttpClient& client, std::mt19937& rng, const std::string& name) {
  static const char* const kCodes[] = {"", "ab", "WXYZ", "longer"};
  static const char* const kAccents[] = {"", "#A1b2C3", "not a colour", "#00ff00"};
  const std::string body = R"({"name":")" + name + R"(","code":")" + kCodes[rng() % 4] + R"(","startPort":)" +
                           std::to_string(1 + rng() % 65535) + R"(,"accent":")" + kAccents[rng() % 4] + "\"}";
  // The id is known only from the answer, so a pending creation can be recognised by its name
  // alone.
  creating_ = name;
  std::string answer;
  const Outcome outcome = send(client, "POST", "/groups", body, 201, &answer);
  if (outcome == Outcome::unanswered) return false;
  creating_.reset();
  if (outcome == Outcome::refused) return false;
  auto group = parseGroup(answer);
  // A 201 with an unusable group counts as a refusal. The group stays out of groups_, so check()
  // will also report it if the store kept it under this name.
  if (!group || group->name != name || !groupDefect(*group).empty()) {
    refusals_.push_back("POST /groups " + body + " answered " + answer);
    return false;
  }
  groups_[group->id] = *group;
  return true;
}

bool ClientModel::deleteGroup(HttpClient& client, std::string id) {
  deleting_ = id;
  const Outcome outcome = send(client, "DELETE", "/groups/" + id, "", 204);
  if (outcome == Outcome::unanswered) return false;
  deleting_.reset();
  if (outcome == Outcome::refused) return false;
  groups_.erase(id);
  deleted_.insert(id);
  // The group's assignments go with it.
  for (auto& [key, state] : assignments_.keys) {
    // Without this, check() would expect assignments to a group that is gone. No assignment can be
    // in flight here, since the client sends one request at a time.
    if (state.acked == id) state.acked.reset();
  }
  return true;
}

void ClientModel::run(const ServiceProcess& service, std::mt19937 rng, const std::atomic<bool>& stop,
                      std::atomic<int>& acked) {
  auto client = service.connect();
  if (!client) return;
  for (int i = 0; i < kWritesPerRound && !stop; ++i) {
    ++written_;
    // Out of ten: 0 and 1 create, 2 deletes, 3 to 5 assign, 6 and 7 write notes, 8 and 9 schemes.
    // With a single group, 2 falls through to an assignment, so the last group is never deleted.
    const unsigned choice = rng() % 10;
    // A false result means either refusal or silence. Only a refusal adds to refusals_, so
    // comparing the sizes tells whether to go on or stop.
    const std::size_t before = refusals_.size();
    bool done;
    if (choice < 2 || groups_.empty()) {
      done = createGroup(*client, rng, prefix_ + "g" + std::to_string(written_));
    } else if (choice == 2 && groups_.size() >= 2) {
      done = deleteGroup(*client, pick(rng, groups_).first);
    } else {
      Collection& collection = choice < 6 ? assignments_ : choice < 8 ? notes_ : schemes_;
      done = writeEntry(*client, rng, collection, pick(rng, collection.keys).first);
    }
    if (done) {
      ++acked;
    } else if (refusals_.size() == before) {
      return;  // unanswered: the service is gone
    }
  }
}

void ClientModel::checkKeys(const Collection& collection, const text::TextMap& stored,
                            std::vector<std::string>& findings) const {
  for (const auto& [key, state] : collection.keys) {
    const Value found = lookup(stored, key);
    // An unanswered deletion of the group may have taken the assignment with it.
    const bool groupMayBeGone = &collection == &assignments_ && deleting_ && state.acked == deleting_;
    // With "http" acknowledged and a removal in flight, the store may hold "http" or nothing, but
    // not "https".
    if (found == state.acked || (state.inFlight && found == *state.inFlight) || (groupMayBeGone && !found)) continue;
    findings.push_back(std::string(collection.name) + " " + key + " holds " + show(found) + ", acknowledged " +
                       show(state.acked) + (state.inFlight ? ", in flight " + show(*state.inFlight) : ""));
  }
  for (const auto& [key, value] : stored) {
    if (ownsKey(key) && !collection.keys.contains(key)) {
      findings.push_back(std::string(collection.name) + " holds an unknown key " + key);
    }
  }
}

std::vector<std::string> ClientModel::check(const Snapshot& snapshot) const {
  std::vector<std::string> findings;
  for (const auto& [id, group] : groups_) {
    const StoredGroup* found = snapshot.findGroup(id);
    // A pending deletion excuses a missing group, but a group that is still there must be
    // unchanged even then.
    if (found == nullptr && deleting_ != id) findings.push_back("acknowledged group " + group.name + " is missing");
    if (found != nullptr && *found != group) findings.push_back("group " + group.name + " changed");
  }
  for (const auto& id : deleted_) {
    if (snapshot.findGroup(id)) findings.push_back("deleted group " + id + " is back");
  }
  for (const auto& group : snapshot.groups) {
    if (ownsGroup(group) && !groups_.contains(group.id) && creating_ != group.name) {
      findings.push_back("group " + group.name + " was never created");
    }
  }
  checkKeys(assignments_, snapshot.assignments, findings);
  checkKeys(notes_, snapshot.notes, findings);
  checkKeys(schemes_, snapshot.schemes, findings);
  return findings;
}

void ClientModel::settle(const Snapshot& snapshot) {
  for (auto [collection, stored] : {std::pair{&assignments_, &snapshot.assignments},
                                    std::pair{&notes_, &snapshot.notes}, std::pair{&schemes_, &snapshot.schemes}}) {
    for (auto& [key, state] : collection->keys) state = {lookup(*stored, key), std::nullopt};
  }
  // Has to run before groups_ is cleared. A group lost to an unanswered deletion joins deleted_
  // here, so its return in a later round is noticed.
  for (const auto& [id, group] : groups_) {
    if (!snapshot.findGroup(id)) deleted_.insert(id);
  }
  groups_.clear();
  // Also takes in a group whose creation was stored but never answered, this time with its id.
  for (const auto& group : snapshot.groups) {
    if (ownsGroup(group)) groups_[group.id] = group;
  }
  creating_.reset();
  deleting_.reset();
}

}  // namespace tavlo::testing
