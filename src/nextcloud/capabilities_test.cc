/*
 * Feeds ReadChunkingLimits built answers and checks which forms of a limit count. It also checks
 * that older servers and non-JSON give no limits, and that only keys on the path of objects are
 * read. Finally, it checks that nesting too deep makes the whole answer count for nothing.
 */
#include "nextcloud/capabilities.h"

#include <gtest/gtest.h>

namespace nextcloud {
namespace {

// Builds a full answer with max_size 104857600 (100 MiB) and |value| written raw as
// max_parallel_count, so a case can put any JSON there.
std::string Answer(const std::string& value) {
  return R"({"ocs":{"meta":{"status":"ok"},"data":{"capabilities":{"files":)"
         R"({"chunked_upload":{"max_size":104857600,"max_parallel_count":)" +
         value + "}}}}}}";
}

// A numeric string and a whole float count like integers. An array in the limit's place leaves it
// 0, because entering a nested value clears the pending limit.
TEST(ReadChunkingLimits, ReadsTheServersParallelLimit) {
  struct Case {
    std::string json;
    int64_t want;
  } cases[] = {
      {Answer("3"), 3},
      {Answer("1"), 1},
      {Answer("\"5\""), 5},
      {Answer("2.0"), 2},
      // Below 1, or not a count: no limit.
      {Answer("0"), 0},
      {Answer("-4"), 0},
      {Answer("null"), 0},
      {Answer("\"many\""), 0},
      {Answer("[2]"), 0},
      // No such value, or no JSON.
      {R"({"ocs":{"data":{"capabilities":{"files":{}}}}})", 0},
      {R"({"ocs":{"data":[]}})", 0},
      {"<html>Not Found</html>", 0},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadChunkingLimits(c.json).max_parallel, c.want) << c.json;
}

TEST(ReadChunkingLimits, ReadsTheLargestChunkWhereTheServerNamesIt) {
  EXPECT_EQ(ReadChunkingLimits(Answer("5")).max_size, 104857600);
  // Servers before version 31 name neither.
  ChunkingLimits old = ReadChunkingLimits(
      R"({"ocs":{"data":{"capabilities":{"files":{"bigfilechunking":true}}}}})");
  EXPECT_EQ(old.max_size, 0);
  EXPECT_EQ(old.max_parallel, 0);
}

// Of a key written twice, the last value stands. A limit under any object other than
// chunked_upload is off the path and ignored, as is one with an array between data and
// capabilities.
TEST(ReadChunkingLimits, TheLastOfTwoValuesCountsAndOtherKeysAreNoPath) {
  EXPECT_EQ(ReadChunkingLimits(R"({"ocs":{"data":{"capabilities":{"files":)"
                               R"({"chunked_upload":{"max_parallel_count":2,)"
                               R"("max_parallel_count":6}}}}}})")
                .max_parallel,
            6);
  EXPECT_EQ(ReadChunkingLimits(R"({"ocs":{"data":{"capabilities":{"files":)"
                               R"({"other":{"max_parallel_count":2}}}}}})")
                .max_parallel,
            0);
  EXPECT_EQ(
      ReadChunkingLimits(R"({"ocs":{"data":[{"capabilities":{"files":)"
                         R"({"chunked_upload":{"max_parallel_count":2}}}}]}})")
          .max_parallel,
      0);
}

// An answer nested deeper than any server writes is no answer (its memory
// is measured by bench/hostile_answers.sh).
TEST(ReadChunkingLimits, AnAnswerNestedTooDeepNamesNoLimit) {
  // 2^20 arrays and 100000 objects go far past the 64 levels allowed. In deep_value, the 100
  // arrays put inside chunked_upload, itself six levels down, reach 106 levels.
  const std::string deep_arrays(1 << 20, '[');
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"a":)";
  std::string deep_value = Answer("3");
  deep_value.insert(
      deep_value.find("\"max_size\""),
      R"("x":)" + std::string(100, '[') + std::string(100, ']') + ",");
  for (const std::string& answer : {deep_arrays, deep_objects, deep_value}) {
    // A parse stopped for depth yields default limits, so max_size is 0 even though the answer
    // names it.
    ChunkingLimits limits = ReadChunkingLimits(answer);
    EXPECT_EQ(limits.max_parallel, 0);
    EXPECT_EQ(limits.max_size, 0);
  }
}

}  // namespace
}  // namespace nextcloud
