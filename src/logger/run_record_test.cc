/*
 * Tests the run record helpers: LocalTime under several POSIX zones, the JSON form and its round
 * trip, what FromJson refuses, ShownTime and the event text, and, in a scratch folder, writing and
 * reading the record file, including a symbolic link at the temporary name. The zone and link
 * tests run only off Windows.
 */
#include "logger/run_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/scratch_folder.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

// A record with just command and start, as one looks while its command still runs.
RunRecord Started(const std::string& command, const std::string& start) {
  RunRecord record;
  record.command = command;
  record.start = start;
  return record;
}

#ifndef _WIN32
TEST(LocalTime, CarriesTheOffsetOfTheZone) {
  // The previous TZ is kept so the process zone can be restored after the cases.
  std::string old = std::getenv("TZ") ? std::getenv("TZ") : "";
  struct {
    const char* zone;
    const char* shown;
  } cases[] = {
      {"UTC0", "2024-05-17T23:30:00+00:00"},
      {"MSK-3", "2024-05-18T02:30:00+03:00"},
      {"NST3:30", "2024-05-17T20:00:00-03:30"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    // tzset makes localtime pick up the new TZ before LocalTime is called.
    tzset();
    EXPECT_EQ(LocalTime(1715988600), c.shown) << c.zone;  // 23:30:00 UTC
  }
  old.empty() ? unsetenv("TZ") : setenv("TZ", old.c_str(), 1);
  tzset();
}
#endif

TEST(RunRecord, JsonKeepsEveryFieldAndShowsWhatIsNotThereAsNull) {
  RunRecord running = Started("nextcloud upload", "2026-05-18T02:30:00+03:00");
  EXPECT_EQ(ToJson(running),
            "{\n"
            "  \"command\": \"nextcloud upload\",\n"
            "  \"start\": \"2026-05-18T02:30:00+03:00\",\n"
            "  \"end\": null,\n"
            "  \"exitStatus\": null,\n"
            "  \"error\": null,\n"
            "  \"interrupted\": false\n"
            "}\n");
  RunRecord failed = running;
  failed.end = "2026-05-18T02:41:12+03:00";
  failed.exit_status = 1;
  // Quotes and a line break check that escaping survives the round trip.
  failed.error = "ошибка \"в кавычках\"\nи вторая строка";
  RunRecord read;
  ASSERT_TRUE(FromJson(ToJson(failed), &read));
  EXPECT_EQ(ToJson(read), ToJson(failed));
}

TEST(RunRecord, TextThatIsNoRecordIsRefused) {
  RunRecord record;
  for (const char* text :
       {"", "not json", "[]", "{\"command\": \"x\"}",
        "{\"command\": \"x\", \"start\": \"yesterday\"}",
        "{\"command\": 5, \"start\": \"2026-05-18T02:30:00+03:00\"}"}) {
    EXPECT_FALSE(FromJson(text, &record)) << text;
  }
}

TEST(RunRecord, ShownTimeIsTheFormOfTheLogRecords) {
  EXPECT_EQ(ShownTime("2026-05-18T02:30:00+03:00"), "2026/05/18 02:30:00");
}

TEST(RunRecord, EventTellsTheCommandItsStartFolderAndError) {
  RunRecord record = Started("sql exec-file", "2026-05-18T02:30:00+03:00");
  record.end = "2026-05-18T02:31:00+03:00";
  EXPECT_EQ(EventText(record, "C:\\tarvik"),
            "Команда sql exec-file выполнена успешно (начата 2026/05/18 "
            "02:30:00, рабочая папка C:\\tarvik)");
  // Any non-zero status switches to the failure wording, with the error after a line break.
  record.exit_status = 1;
  record.error = "Файл script.sql не найден";
  EXPECT_EQ(EventText(record, "C:\\tarvik"),
            "Команда sql exec-file завершилась с ошибкой (начата 2026/05/18 "
            "02:30:00, рабочая папка C:\\tarvik):\nФайл script.sql не найден");
}

class RunRecordFileTest : public ::testing::Test {
 protected:
  scratch::Folder scratch_{"run-record"};
  fs::path dir_ = scratch_.path();
};

TEST_F(RunRecordFileTest, WrittenRecordReplacesTheOldAndReadsBack) {
  std::string path = (dir_ / "last-run.json").string();
  RunRecord record =
      Started("vault server-secrets", "2026-05-18T02:30:00+03:00");
  // found starts true so the test sees ReadRunRecord clear it for a missing file without an error.
  bool found = true;
  ASSERT_FALSE(ReadRunRecord(path, &record, &found));
  EXPECT_FALSE(found);
  // First a running record and then the ended one, each replacing the file; no ".new" file may
  // remain afterwards.
  for (const char* end : {"", "2026-05-18T02:30:05+03:00"}) {
    record.end = end;
    ASSERT_FALSE(WriteRunRecord(path, record));
    RunRecord read;
    ASSERT_FALSE(ReadRunRecord(path, &read, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(read.end, end);
  }
  EXPECT_FALSE(fs::exists(path + ".new"));
}

#ifndef _WIN32
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RunRecordFileTest, LinkAtTheTemporaryNameIsNotWrittenThrough) {
  std::ofstream(dir_ / "target") << "kept";
  // The link at the temporary name must be removed rather than followed, so the target keeps its
  // text.
  fs::create_symlink(dir_ / "target", dir_ / "last-run.json.new");
  RunRecord record = Started("sql exec-query", "2026-05-18T02:30:00+03:00");
  ASSERT_FALSE(WriteRunRecord((dir_ / "last-run.json").string(), record));
  EXPECT_EQ(Read(dir_ / "target"), "kept");
  EXPECT_EQ(Read(dir_ / "last-run.json"), ToJson(record));
}
#endif

}  // namespace
}  // namespace logger
