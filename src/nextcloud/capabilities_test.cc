#include "nextcloud/capabilities.h"

#include <gtest/gtest.h>

namespace nextcloud {
namespace {

std::string Answer(const std::string& value) {
  return R"({"ocs":{"meta":{"status":"ok"},"data":{"capabilities":{"files":)"
         R"({"chunked_upload":{"max_size":104857600,"max_parallel_count":)" +
         value + "}}}}}}";
}

TEST(MaxParallelChunks, ReadsTheServersLimit) {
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
    EXPECT_EQ(MaxParallelChunks(c.json), c.want) << c.json;
}

TEST(MaxParallelChunks, TheLastOfTwoValuesCountsAndOtherKeysAreNoPath) {
  EXPECT_EQ(MaxParallelChunks(R"({"ocs":{"data":{"capabilities":{"files":)"
                              R"({"chunked_upload":{"max_parallel_count":2,)"
                              R"("max_parallel_count":6}}}}}})"),
            6);
  EXPECT_EQ(MaxParallelChunks(R"({"ocs":{"data":{"capabilities":{"files":)"
                              R"({"other":{"max_parallel_count":2}}}}}})"),
            0);
  EXPECT_EQ(
      MaxParallelChunks(R"({"ocs":{"data":[{"capabilities":{"files":)"
                        R"({"chunked_upload":{"max_parallel_count":2}}}}]}})"),
      0);
}

// An answer nested deeper than any server writes is no answer (its memory
// is measured by bench/hostile_answers.sh).
TEST(MaxParallelChunks, AnAnswerNestedTooDeepNamesNoLimit) {
  const std::string deep_arrays(1 << 20, '[');
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"a":)";
  std::string deep_value = Answer("3");
  deep_value.insert(
      deep_value.find("\"max_size\""),
      R"("x":)" + std::string(100, '[') + std::string(100, ']') + ",");
  EXPECT_EQ(MaxParallelChunks(deep_arrays), 0);
  EXPECT_EQ(MaxParallelChunks(deep_objects), 0);
  EXPECT_EQ(MaxParallelChunks(deep_value), 0);
}

}  // namespace
}  // namespace nextcloud
