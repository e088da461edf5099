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

}  // namespace
}  // namespace nextcloud
