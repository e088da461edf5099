#include "transfer/retry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace transfer {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class RecordingSleeper : public base::Sleeper {
 public:
  void SleepFor(milliseconds span) override { pauses.push_back(span); }
  void Wake() override {}
  std::vector<milliseconds> pauses;
};

TEST(IsTransientStatus, OnlyAnswersThatSayLater) {
  for (long status : {408L, 423L, 425L, 429L, 500L, 502L, 503L, 504L})
    EXPECT_TRUE(IsTransientStatus(status)) << status;
  for (long status : {200L, 201L, 401L, 403L, 404L, 409L, 413L, 501L, 507L})
    EXPECT_FALSE(IsTransientStatus(status)) << status;
}

TEST(RetryAfter, SecondsWithinTheBoundAndNothingElse) {
  const std::vector<std::pair<const char*, long long>> cases = {
      {"7", 7}, {" 2 ", 2},  {"3600", 60},
      {"", 0},  {"soon", 0}, {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
      {"-5", 0}};
  for (const auto& [value, expected] : cases) {
    http::Response response;
    if (*value) response.headers = {{"retry-after", value}};
    EXPECT_EQ(RetryAfter(response), seconds(expected)) << value;
  }
}

class RetriesTest : public testing::Test {
 protected:
  RetriesTest() {
    // Announcements go to the log files of a scratch working folder.
    std::filesystem::create_directories(folder_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    std::filesystem::create_directories("logs");
  }
  ~RetriesTest() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() /
      ("tarvik-retry-" + std::to_string(std::random_device()()));
  std::filesystem::path old_;
  RecordingSleeper sleeper_;
};

TEST_F(RetriesTest, PausesDoubleUpToAMinuteUntilTheRetriesAreSpent) {
  Retries retries(8, &sleeper_, "[Тест]");
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(retries.Again("обрыв связи"));
  EXPECT_FALSE(retries.Again("обрыв связи"));
  EXPECT_EQ(retries.Made(), 8);
  const std::vector<milliseconds> expected = {
      seconds(1),  seconds(2),  seconds(4),  seconds(8),
      seconds(16), seconds(32), seconds(60), seconds(60)};
  EXPECT_EQ(sleeper_.pauses, expected);
}

TEST_F(RetriesTest, TheServersPauseWinsWithinTheBound) {
  Retries retries(3, &sleeper_, "[Тест]");
  EXPECT_TRUE(retries.Again("сервер ответил 503", seconds(7)));
  EXPECT_TRUE(retries.Again("сервер ответил 503", seconds(600)));
  EXPECT_EQ(sleeper_.pauses,
            (std::vector<milliseconds>{seconds(7), seconds(60)}));
}

TEST_F(RetriesTest, NoRetriesAllowedMeansNone) {
  Retries retries(0, &sleeper_, "[Тест]");
  EXPECT_FALSE(retries.Again("обрыв связи"));
  EXPECT_TRUE(sleeper_.pauses.empty());
}

TEST_F(RetriesTest, EachRetryIsAnnouncedWithItsCause) {
  Retries retries(3, &sleeper_, "[Тест]");
  retries.Again("сервер ответил 503");
  std::string line;
  std::getline(std::ifstream("logs/output.log"), line);
  EXPECT_NE(line.find("[Тест][Инфо]"), std::string::npos) << line;
  EXPECT_NE(line.find("Временная ошибка: сервер ответил 503. Повтор 1 из 3 "
                      "через 1 с"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace transfer
