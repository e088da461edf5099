#include "webdav/retries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "support/fake_time.h"

namespace webdav {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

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
  fake_time::RecordingSleeper sleeper_;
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
}  // namespace webdav
