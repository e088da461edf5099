/*
 * Checks the chunk rules with worked numbers: the chunk size bounds, how plans grow when more than
 * 10000 chunks would be needed, five-digit names, session names and prefixes, recovering the chunk
 * size a session began with, and which leftovers are kept.
 */
#include "nextcloud/upload_session.h"

#include <gtest/gtest.h>

#include <vector>

namespace nextcloud {
namespace {

TEST(CheckChunkSize, OffOrWithinTheServersBounds) {
  // Both bounds and 0 pass; each failure's message must begin with the exact text naming the
  // setting and its value.
  for (int64_t mib : {0, 5, 64, 5120}) EXPECT_FALSE(CheckChunkSize(mib)) << mib;
  for (int64_t mib : {-1, 1, 4, 5121}) {
    base::Error err = CheckChunkSize(mib);
    ASSERT_TRUE(err) << mib;
    EXPECT_EQ(err.Message().find("Неверный размер части --chunk-size: " +
                                 std::to_string(mib) + " МиБ."),
              0u);
  }
}

TEST(PlanChunks, WholeChunksThenTheRest) {
  struct Case {
    int64_t size, mib, chunk;
    int count;
    int64_t last;
  };
  const int64_t kGiB = 1024 * kMiB;
  // Size, requested MiB, expected chunk bytes, count and last length; 1000 GiB is 1024000 MiB, a
  // tenth-thousandth of that is 102.4 MiB, grown to 103 MiB, and 1024000 / 103 rounds up to 9942
  // chunks.
  const std::vector<Case> cases = {
      {10 * kMiB, 5, 5 * kMiB, 2, 5 * kMiB},
      {10 * kMiB + 1, 5, 5 * kMiB, 3, 1},
      {64 * kMiB + 7, 64, 64 * kMiB, 2, 7},
      // 10000 chunks of 5 MiB hold 50000 MiB exactly...
      {50000 * kMiB, 5, 5 * kMiB, 10000, 5 * kMiB},
      // ...one byte more grows the chunk by a whole MiB.
      {50000 * kMiB + 1, 5, 6 * kMiB, 8334,
       50000 * kMiB + 1 - int64_t{8333} * 6 * kMiB},
      {200 * kGiB, 64, 64 * kMiB, 3200, 64 * kMiB},
      {1000 * kGiB, 64, 103 * kMiB, 9942,
       1000 * kGiB - int64_t{9941} * 103 * kMiB},
  };
  for (const Case& c : cases) {
    ChunkPlan plan;
    ASSERT_FALSE(PlanChunks(c.size, c.mib * kMiB, &plan)) << c.size;
    EXPECT_EQ(plan.chunk_size, c.chunk) << c.size;
    EXPECT_EQ(plan.count, c.count) << c.size;
    EXPECT_LE(plan.count, kMaxChunks);
    EXPECT_EQ(plan.Length(plan.count), c.last) << c.size;
    // The last chunk must end exactly at the file's end.
    EXPECT_EQ(plan.Offset(plan.count) + plan.Length(plan.count), c.size);
  }
  ChunkPlan plan;
  // Even 5 GiB chunks cannot hold 10000 × 5 GiB + 1 byte, so planning fails.
  EXPECT_TRUE(
      PlanChunks(kMaxChunks * kMaxChunkMiB * kMiB + 1, 64 * kMiB, &plan));
}

TEST(ChunkName, FiveDigitsSoNamesSortAsNumbers) {
  EXPECT_EQ(ChunkName(1), "00001");
  EXPECT_EQ(ChunkName(42), "00042");
  EXPECT_EQ(ChunkName(10000), "10000");
}

TEST(SessionName, SameFactsSameNameOtherStateSharesOnlyThePrefix) {
  SessionFacts facts{"/backups/db1/db.bak", 1000, 1700000000,
                     "http://nc/remote.php/dav/files/u/db_latest.bak",
                     64 * kMiB};
  std::string name = SessionName(facts);
  EXPECT_EQ(name, SessionName(facts));
  EXPECT_EQ(name.find(SessionPrefix(facts)), 0u);
  // "tarvik-", two 16-digit hashes and a hyphen: 40 characters.
  EXPECT_EQ(name.size(), std::string("tarvik-").size() + 16 + 1 + 16);

  // Copies the facts with one field changed.
  auto with = [&](auto change) {
    SessionFacts other = facts;
    change(other);
    return other;
  };
  // Another state of the file, another chunk size, or another file sent to
  // the same place (last night's backup): a stale session of this
  // destination.
  for (const SessionFacts& other :
       {with([](SessionFacts& f) { f.size = 1001; }),
        with([](SessionFacts& f) { f.mtime += 1; }),
        with([](SessionFacts& f) { f.chunk_size = 5 * kMiB; }),
        with([](SessionFacts& f) { f.local_path = "/backups/db1/db2.bak"; })}) {
    // Each change gives another name but keeps the prefix.
    EXPECT_NE(SessionName(other), name);
    EXPECT_EQ(SessionPrefix(other), SessionPrefix(facts));
  }
  // Another destination: none of ours.
  EXPECT_NE(SessionPrefix(with([](SessionFacts& f) { f.destination += "x"; })),
            SessionPrefix(facts));
}

TEST(SortLeftovers, KeepsCompleteChunksAndResendsShortOnes) {
  ChunkPlan plan;
  // Chunks of 5, 5 and 2 MiB.
  ASSERT_FALSE(PlanChunks(12 * kMiB, 5 * kMiB, &plan));  // 5, 5, 2 MiB
  Leftovers left = SortLeftovers(
      plan, {{"00001", 5 * kMiB}, {"00002", 3 * kMiB}, {"00003", 2 * kMiB}});
  EXPECT_TRUE(left.usable);
  EXPECT_EQ(left.keep, (std::vector<int>{1, 3}));
  EXPECT_EQ(left.kept_bytes, 7 * kMiB);
  // The server's own ".file" is no chunk.
  EXPECT_EQ(SortLeftovers(plan, {{".file", -1}, {"00002", 5 * kMiB}}).keep,
            std::vector<int>{2});
}

// On object storage the server names the parts by plain numbers.
TEST(SortLeftovers, PlainNumbersAreChunksToo) {
  ChunkPlan plan;
  ASSERT_FALSE(PlanChunks(12 * kMiB, 5 * kMiB, &plan));
  // Both dot names are skipped; "1" and "3" count as chunks.
  Leftovers left = SortLeftovers(
      plan,
      {{".file", 7 * kMiB}, {".target", -1}, {"1", 5 * kMiB}, {"3", 2 * kMiB}});
  EXPECT_TRUE(left.usable);
  EXPECT_EQ(left.keep, (std::vector<int>{1, 3}));
}

TEST(SessionChunkSize, FindsTheChunkSizeASessionBeganWith) {
  SessionFacts facts{"/b/db.bak", 1 << 30, 1700000000, "http://nc/f", 0};
  SessionFacts began = facts;
  began.chunk_size = 17 * kMiB;
  // |facts| holds chunk size 0, so only the search can find 17 MiB.
  EXPECT_EQ(SessionChunkSize(facts, SessionName(began)), 17 * kMiB);
  EXPECT_EQ(SessionChunkSize(facts, "tarvik-other"), 0);
}

TEST(SortLeftovers, NamesOutsideThePlanMakeTheSessionUnusable) {
  ChunkPlan plan;
  ASSERT_FALSE(PlanChunks(12 * kMiB, 5 * kMiB, &plan));
  // Beyond the 3 chunks, zero, a leading zero, not digits, or six digits: each spoils the folder
  // even beside a valid "00001".
  for (const char* name :
       {"00004", "00000", "4", "01", "0", "part", "000001"}) {
    Leftovers left = SortLeftovers(plan, {{"00001", 5 * kMiB}, {name, 10}});
    EXPECT_FALSE(left.usable) << name;
    EXPECT_TRUE(left.keep.empty()) << name;
    EXPECT_EQ(left.kept_bytes, 0) << name;
  }
}

}  // namespace
}  // namespace nextcloud
