// A snapshot sees one moment: what another connection commits while the snapshot reads
// its tables is not in it, however the commit falls between its reads.
#include <gtest/gtest.h>

#include "store/store_fixture.hpp"

namespace tavlo::store::testing {
namespace {

// Collects the state, and commits a new group, its assignment and a note on another
// connection as each section after the first begins.
class CommitsMidSnapshot final : public SnapshotVisitor {
 public:
  CommitsMidSnapshot(Tavlo& out, RawDb& other) : collector_(out), other_(other) {}

  void begin(Section section) override {
    if (section != Section::groups) {
      const std::string n = std::to_string(++commits_);
      const std::string id = "g-" + std::string(31, '0') + n;
      other_.exec("INSERT INTO groups VALUES ('" + id + "', 'late " + n + "', 'L', 1, '#000000', 'z');"
                  "INSERT INTO assignments VALUES ('late" + n + "', '" + id + "');"
                  "INSERT INTO notes VALUES ('peer:late" + n + "', 'late');"
                  "INSERT INTO schemes VALUES ('late" + n + "', 'http')");
    }
    collector_.begin(section);
  }
  void group(const GroupView& g) override { collector_.group(g); }
  void entry(std::string_view key, std::string_view value) override { collector_.entry(key, value); }

  int commits_ = 0;

 private:
  tavlo::testing::TavloCollector collector_;
  RawDb& other_;
};

TEST_F(StoreTest, ASnapshotSeesNothingCommittedWhileItReads) {
  const Group web = create("web");
  ASSERT_TRUE(store().SetAssignment("rule", web.id));
  ASSERT_TRUE(store().SetNote("peer:early", "before"));
  ASSERT_TRUE(store().SetScheme("rule", "https"));
  const Tavlo before = snapshot();

  auto reader = Reader::Open(store());
  ASSERT_TRUE(reader);
  Tavlo seen;
  CommitsMidSnapshot visitor(seen, raw());
  ASSERT_TRUE(reader->ReadSnapshot(visitor));
  ASSERT_EQ(visitor.commits_, 3);
  EXPECT_EQ(seen, before);
  // The commits themselves went through, for the next snapshot.
  EXPECT_EQ(snapshot().notes.size(), 4u);
}

}  // namespace
}  // namespace tavlo::store::testing
