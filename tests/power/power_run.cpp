/*
 * Runs the service on a powerfs mount through repeated power cuts and compares what survives with
 * what was answered. One folder lives through the whole run; each cycle mounts it anew, checks the
 * file, starts the service, checks its snapshot against the models of the import and the clients,
 * and then writes until the cut. The models carry over from cycle to cycle, so each check covers
 * the writes of the cycles before it. The first cycle has nothing to check, and one last mount
 * only checks. A defect ends the run after the cycle that found it.
 */
#include "power_run.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <thread>

#include "power_mount.hpp"
#include "reliability/database_check.hpp"
#include "reliability/snapshot.hpp"
#include "reliability/write_model.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

namespace tavlo::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kClients = 4;
constexpr int kMostAcksBeforeCut = 30;
constexpr int kMostCutDelayMs = 100;
// Keep this at 10 or fewer: the group's number is the last digit of the accent colour, and a
// two-digit number would give the colour seven digits.
constexpr int kImportedGroups = 6;

// The import into the empty store: groups, assignments and notes of its own names, which
// no client touches afterwards, so all of it stays as imported.
struct ImportModel {
  enum class State { notSent, inFlight, answered };
  State state = State::notSent;

  static std::string groupId(int g) {
    // Room for "g-", 32 hex digits and the closing zero: 2 + 32 + 1. Group 3 becomes "g-", 26
    // zeros and "feed03".
    char id[35];
    std::snprintf(id, sizeof id, "g-%032x", 0xfeed00 + g);
    return id;
  }

  static std::string body() {
    std::string groups, assignments, notes;
    for (int g = 0; g < kImportedGroups; ++g) {
      const std::string n = std::to_string(g), comma = g ? "," : "";
      groups += comma + R"({"id":")" + groupId(g) + R"(","name":"imp-g)" + n + R"(","code":"I)" + n +
                R"(","startPort":)" + std::to_string(2000 + g) + R"(,"accent":"#0a0b0)" + n + "\"}";
      assignments += comma + R"("imp-a)" + n + R"(":")" + groupId(g) + "\"";
      notes += comma + R"("peer:imp-n)" + n + R"(":"imported )" + n + "\"";
    }
    return R"({"groups":[)" + groups + R"(],"assignments":{)" + assignments + R"(},"notes":{)" + notes + "}}";
  }

  static bool owns(const std::string& name) { return name.starts_with("imp-") || name.starts_with("peer:imp-"); }

  // How many of the import's rows the snapshot holds as imported, out of all of them.
  static std::pair<int, int> present(const Snapshot& snapshot) {
    // Each group adds up to three, one each for the group, its assignment and its note, so a
    // complete import counts 18.
    int found = 0;
    for (int g = 0; g < kImportedGroups; ++g) {
      const StoredGroup* group = snapshot.findGroup(groupId(g));
      const std::string n = std::to_string(g);
      found += group && group->name == "imp-g" + n && group->startPort == 2000 + g;
      auto assignment = snapshot.assignments.find("imp-a" + n);
      found += assignment != snapshot.assignments.end() && assignment->second == groupId(g);
      auto note = snapshot.notes.find("peer:imp-n" + n);
      found += note != snapshot.notes.end() && note->second == "imported " + n;
    }
    return {found, 3 * kImportedGroups};
  }
};

class Run {
 public:
  explicit Run(const PowerRunOptions& options) : options_(options), rng_(options.seed) {
    for (int c = 0; c < kClients; ++c) clients_.emplace_back(c);
  }

  // With 20 cycles the loop mounts 21 times, and the last turn makes no cut. An exception that
  // reaches the handler becomes a defect, so the callers, who judge by the result alone, see the
  // run as failed.
  PowerRunResult go() {
    backing_ = dir_.path() / "disk";
    mountPoint_ = dir_.path() / "mnt";
    try {
      // One more mount than cuts: the last cut is checked too.
      for (int cycle = 0; cycle <= options_.cycles && result_.defects.empty(); ++cycle) {
        if (!runCycle(cycle, cycle < options_.cycles)) break;
      }
    } catch (const std::exception& e) {
      defect(std::string("the run stopped: ") + e.what());
    }
    return result_;
  }

 private:
  void defect(const std::string& text) {
    result_.defects.push_back(text);
    // The cycle count goes up only after a cut is done, so the number printed is also that of the
    // cycle now running.
    if (options_.log) *options_.log << "cycle " << result_.cycles << ": " << text << std::endl;
  }

  // False when nothing more can run.
  bool runCycle(int cycle, bool cutAtTheEnd) {
    // Lives until this method returns; its destructor then unmounts, which frees the mount point
    // for the next cycle.
    auto mounted = PowerMount::mount(backing_, mountPoint_);
    if (!mounted) {
      result_.skipped = mounted.error();
      return false;
    }
    PowerMount& mount = *mounted;
    if (cycle == 0) {
      letServiceWrite(dir_.path());
      // Called after mounting, so that it acts on the root of powerfs and not on the folder hidden
      // beneath it.
      letServiceWrite(mount.path());
    }
    const fs::path dbFile = mount.path() / "tavlo.db";
    // Has to come before the service starts, or the check would see the service's own changes to
    // the file instead of what the cut left.
    if (cycle > 0) checkFile();

    // Declared after the mount, so it is destroyed first, while the file system under it is still
    // there.
    std::optional<ServiceProcess> service;
    try {
      service.emplace(ServiceProcess::start(dbFile, {.openFilesLimit = std::nullopt, .binary = options_.binary}));
    } catch (const std::exception& e) {
      defect(std::string("after the cut ") + e.what());
      return false;
    }
    if (cycle > 0 && !checkAnswers(*service)) return false;
    if (!cutAtTheEnd) {
      service->kill();
      return true;
    }

    const bool tornCut = options_.torn && cycle % 2 == 1;
    // Drawn for plain cuts too, though they ignore it, so that turning torn cuts off does not
    // shift the random numbers that follow.
    const std::uint64_t cutSeed = rng_();
    // An import that a cut wiped out is sent again in the next cycle; the clients start writing
    // only in a cycle that gets past this step.
    if (import_.state != ImportModel::State::answered) {
      if (!importOrCut(*service, mount, tornCut, cutSeed)) {
        ++result_.cycles;
        return true;
      }
    }
    writeAndCut(*service, mount, tornCut, cutSeed);
    ++result_.cycles;
    return true;
  }

  // The file as the cut left it, checked on a copy so that the check's own recovery of
  // the journal cannot change what the service will find.
  void checkFile() {
    TempDir copy;
    for (const auto& entry : fs::directory_iterator(backing_)) fs::copy(entry.path(), copy.path() / entry.path().filename());
    if (!fs::exists(copy.path() / "tavlo.db")) return defect("the database file is gone");
    for (const auto& found : databaseDefects(copy.path() / "tavlo.db")) defect(found);
  }

  bool checkAnswers(const ServiceProcess& service) {
    auto answer = service.call("GET", "/tavlo");
    if (!answer || answer->status != 200) {
      defect("the restarted service does not answer GET /tavlo");
      return false;
    }
    auto snapshot = parseSnapshot(answer->body);
    if (!snapshot) {
      defect("GET /tavlo answered " + answer->body);
      return false;
    }
    const auto [found, all] = ImportModel::present(*snapshot);
    if (import_.state == ImportModel::State::answered && found != all) {
      // The import was one request, so it counts as one lost write however many of its 18 rows are
      // missing.
      ++result_.lost;
      defect("the answered import is not all there: " + std::to_string(found) + " of " + std::to_string(all) + " rows");
    } else if (import_.state == ImportModel::State::inFlight) {
      if (found != 0 && found != all) {
        defect("the import is half there: " + std::to_string(found) + " of " + std::to_string(all) + " rows");
      }
      // With no answer received, both outcomes are allowed, and the snapshot decides. All 18 rows
      // mean it was committed and must stay from now on; none means it can be sent again.
      import_.state = found == all ? ImportModel::State::answered : ImportModel::State::notSent;
    }
    for (const auto& group : snapshot->groups) {
      if (auto wrong = groupDefect(group); !wrong.empty()) defect(group.name + ": " + wrong);
      // Every group must come from the import or from one of the clients; anything else was made
      // up by the recovery or the service.
      if (!ImportModel::owns(group.name) &&
          std::ranges::none_of(clients_, [&](const auto& c) { return c.ownsGroup(group); })) {
        defect("a group nobody made: " + group.name);
      }
    }
    // A deleted group takes its assignments.
    for (const auto& [key, id] : snapshot->assignments) {
      if (!snapshot->findGroup(id)) defect("assignment " + key + " names a missing group " + id);
    }
    for (auto& client : clients_) {
      for (const auto& finding : client.check(*snapshot)) {
        ++result_.lost;
        defect(finding);
      }
      client.settle(*snapshot);
    }
    return true;
  }

  // Sends the import into the empty store; in half the cycles the power goes while it
  // runs. True when it was answered and the cycle goes on.
  bool importOrCut(ServiceProcess& service, const PowerMount& mount, bool torn, std::uint64_t seed) {
    import_.state = ImportModel::State::inFlight;
    std::optional<ParsedResponse> answer;
    // Sent from a thread of its own so that this one is free to cut the power while the request is
    // running.
    std::thread sender([&] { answer = service.call("POST", "/import", ImportModel::body()); });
    const bool cutDuringImport = rng_() % 2 == 0;
    if (cutDuringImport) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % 30));
      cut(service, mount, torn, seed);
    }
    // The thread writes the answer, so it may be read only after the join.
    sender.join();
    if (!answer) return false;
    if (answer->status == 204) {
      import_.state = ImportModel::State::answered;
      ++result_.answered;
    } else {
      defect("the import was answered " + std::to_string(answer->status) + " " + answer->body);
    }
    // An import answered just before its cut still counts as answered, but the cycle is over: the
    // service is dead, and the next cycle checks the rows.
    return !cutDuringImport;
  }

  void cut(ServiceProcess& service, const PowerMount& mount, bool torn, std::uint64_t seed) {
    // Stopped first: nothing is answered once the power is gone.
    service.process().kill(SIGSTOP);
    mount.cut(torn, seed);
    service.kill();
  }

  void writeAndCut(ServiceProcess& service, const PowerMount& mount, bool torn, std::uint64_t seed) {
    std::atomic<bool> stop{false};
    std::atomic<int> acked{0};
    std::vector<std::size_t> refusalsBefore;
    std::vector<std::thread> writers;
    for (auto& client : clients_) {
      // Taken before the writer starts, so that the loop at the end reports only this cycle's
      // refusals and never reads the list while a writer runs.
      refusalsBefore.push_back(client.refusals().size());
      // The seed is drawn here, as the lambda is made, and not inside the thread: the generator is
      // shared and has no lock.
      writers.emplace_back([&, clientSeed = rng_()] { client.run(service, std::mt19937(clientSeed), stop, acked); });
    }
    // Between 0 and 30 answers, so some cuts fall right after the start. The 60 seconds below keep
    // a service that answers too little from holding up the run.
    const int acksBeforeCut = static_cast<int>(rng_() % (kMostAcksBeforeCut + 1));
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         acked < acksBeforeCut && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(1ms);
    }
    // A further 0 to 100 ms moves the cut away from the moment an answer arrives, so that it can
    // fall anywhere within a write.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % (kMostCutDelayMs + 1)));
    cut(service, mount, torn, seed);
    // Set only after the cut, so that the writers are still sending when the power goes.
    stop = true;
    for (auto& writer : writers) writer.join();
    result_.answered += acked;
    for (std::size_t c = 0; c < clients_.size(); ++c) {
      const auto& refusals = clients_[c].refusals();
      for (std::size_t r = refusalsBefore[c]; r < refusals.size(); ++r) defect("refused before the cut: " + refusals[r]);
    }
  }

  // Only a reference: the options must outlive the Run, as they do in runPowerCuts.
  const PowerRunOptions& options_;
  std::mt19937_64 rng_;
  // Outlasts each cycle's mount, which is local to runCycle, so the folder is unmounted before it
  // is removed.
  TempDir dir_;
  fs::path backing_, mountPoint_;
  std::vector<ClientModel> clients_;
  ImportModel import_;
  PowerRunResult result_;
};

}  // namespace

PowerRunResult runPowerCuts(const PowerRunOptions& options) { return Run(options).go(); }

std::string summary(const PowerRunResult& result) {
  return std::to_string(result.cycles) + " cycles, " + std::to_string(result.answered) + " answered writes checked, " +
         std::to_string(result.lost) + " lost";
}

}  // namespace tavlo::testing
