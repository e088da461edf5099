#include "transfer/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "http/client.h"
#include "platform/platform.h"
#include "platform/sha1.h"
#include "support/scratch_folder.h"

namespace transfer {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(GetFilenameFromURL, LastSegmentOfTheDecodedPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://cloud.example.com/remote.php/webdav/KTUL/db1_latest.bak",
       "db1_latest.bak"},
      {"http://h/a/b.bak?x=1/2#frag/3", "b.bak"},
      {"http://h/a/%D0%B1%D0%B0%D0%B7%D0%B0%201.bak", "база 1.bak"},
      {"http://h/a/b%2Fc.bak", "c.bak"},
      {"http://h/folder/", ""},
      {"http://h", ""},
  };
  for (const auto& [url, name] : cases) {
    std::string got = "unset";
    EXPECT_FALSE(GetFilenameFromURL(url, &got)) << url;
    EXPECT_EQ(got, name) << url;
  }
}

TEST(GetFilenameFromURL, RejectsWhatIsNotAUrlOrLeavesTheFolder) {
  for (const char* url : {"http://[bad/x.bak", "not a url",
                          "http://h/a/..%5C..%5Cx.bak", "http://h/a%00b"}) {
    std::string got;
    EXPECT_TRUE(GetFilenameFromURL(url, &got)) << url;
    EXPECT_EQ(got, "") << url;
  }
}

// --- the download's requests, against a scripted server -------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

// One answer of the scripted server.
struct Answer {
  long status = 200;
  Headers headers;
  std::string body;  // what is sent of the body
  // The Content-Length announced; -1: none.
  int64_t length = -1;
  // After the body sent, the connection fails this way (kNone: it does not).
  http::FailureKind failure = http::FailureKind::kNone;
};

// Plays the server: each request gets the next answer, given to the sink as
// the client would give it. The requests are kept for the test to look at.
class ScriptedServer : public http::Sender {
 public:
  std::vector<Answer> answers;
  std::vector<http::Request> requests;

  base::Error Send(const http::Request& request, http::Response* response,
                   http::Failure* failure) override {
    requests.push_back(request);
    *response = http::Response();
    http::Failure ignored;
    if (!failure) failure = &ignored;
    *failure = http::Failure();
    if (answers.empty()) {
      ADD_FAILURE() << "no answer left for " << request.method;
      return Fail(failure, http::FailureKind::kOther, "no answer left");
    }
    Answer a = answers.front();
    answers.erase(answers.begin());
    response->status = a.status;
    response->headers = a.headers;
    response->content_length = a.length;
    if (a.length >= 0)
      response->headers.emplace_back("Content-Length",
                                     std::to_string(a.length));
    bool to_sink = request.sink && a.status >= 200 && a.status <= 299 &&
                   request.method != "HEAD";
    if (to_sink) {
      base::Error err;
      request.sink->Begin(*response, &err);
      if (!err) request.sink->Write(a.body.data(), a.body.size(), &err);
      if (err) return Fail(failure, http::FailureKind::kBody, err.Message());
    } else {
      response->body = a.body;
    }
    if (a.failure != http::FailureKind::kNone)
      return Fail(failure, a.failure, "connection cut");
    return base::Error();
  }

 private:
  base::Error Fail(http::Failure* failure, http::FailureKind kind,
                   const std::string& cause) {
    failure->kind = kind;
    failure->cause = cause;
    failure->text = http::FailureText(kind, cause, requests.back());
    return base::Error("GET: " + failure->text);
  }
};

class RecordingSleeper : public base::Sleeper {
 public:
  void SleepFor(milliseconds span) override { total += span; }
  void Wake() override {}
  milliseconds total{0};
};

const std::string kUrl = "http://cloud/remote.php/webdav/db.bak";

std::string Body() {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += static_cast<char>(i * 7 % 251);
  return body;
}

std::string Sha1Of(const std::string& data) {
  platform::Sha1 sha;
  sha.Update(data.data(), data.size());
  return sha.HexDigest();
}

Answer Head(size_t size) { return {200, {}, "", static_cast<int64_t>(size)}; }

const Headers kRanges = {{"Accept-Ranges", "bytes"}, {"ETag", "\"v1\""}};

class DownloadTest : public testing::Test {
 protected:
  // The working folder, where the messages' log files go.
  scratch::WorkingFolder folder_{"download"};

  DownloadTest() {
    std::filesystem::create_directories("in");
    settings_.retries = 3;
    wiring_.sleeper = &sleeper_;
    wiring_.sender = &server_;
  }

  base::Error Download() {
    return DownloadFileByURL(kUrl, "in", "u", "p", "[Тест]", settings_,
                             wiring_);
  }
  std::string Local() const {
    std::ifstream in("in/db.bak", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Folder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("in"))
      names.push_back(e.path().filename().string());
    return names;
  }
  std::string Header(size_t request, const std::string& name) const {
    for (const auto& [key, value] : server_.requests.at(request).headers)
      if (key == name) return value;
    return "(none)";
  }
  std::string OutputLog() const {
    std::ifstream in("logs/output.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  RecordingSleeper sleeper_;
  ScriptedServer server_;
  webdav::Settings settings_;
  webdav::Wiring wiring_;
  const std::string body_ = Body();
};

TEST_F(DownloadTest, ACutGetGoesOnWithRangeAndAppendsThePart) {
  const size_t cut = 40000;
  server_.answers = {
      Head(body_.size()),
      {200, kRanges, body_.substr(0, cut), int64_t(body_.size()),
       http::FailureKind::kCut},
      {206,
       {{"Content-Range", "bytes 40000-99999/100000"}, {"ETag", "\"v1\""}},
       body_.substr(cut),
       int64_t(body_.size() - cut)}};
  ASSERT_FALSE(Download());
  EXPECT_EQ(Local(), body_);
  EXPECT_EQ(Folder(), std::vector<std::string>{"db.bak"});
  ASSERT_EQ(server_.requests.size(), 3u);
  EXPECT_EQ(Header(1, "Range"), "(none)");
  EXPECT_EQ(Header(2, "Range"), "bytes=40000-");
  EXPECT_EQ(Header(2, "If-Range"), "\"v1\"");
  EXPECT_EQ(sleeper_.total, seconds(1));
  std::string log = OutputLog();
  EXPECT_NE(log.find("Временная ошибка: соединение оборвалось (connection "
                     "cut). Повтор 1 из 3 через 1 с"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Продолжаем загрузку с байта 40000"), std::string::npos);
}

TEST_F(DownloadTest, EveryRequestMayStallTwoMinutesAtMostAndKeepsTheRate) {
  settings_.max_bytes_per_second = 4096;
  server_.answers = {Head(body_.size()),
                     {200, {}, body_, int64_t(body_.size())}};
  ASSERT_FALSE(Download());
  for (const http::Request& r : server_.requests) {
    EXPECT_EQ(r.limits.stall, seconds(120)) << r.method;
    EXPECT_TRUE(r.interrupted) << r.method;
  }
  EXPECT_EQ(server_.requests[1].max_bytes_per_second, 4096);
}

TEST_F(DownloadTest, TheRangeNamesTheDateWhenTheETagIsWeak) {
  server_.answers = {Head(body_.size()),
                     {200,
                      {{"Accept-Ranges", "bytes"},
                       {"ETag", "W/\"weak\""},
                       {"Last-Modified", "Tue, 02 Jan 2024 03:04:05 GMT"}},
                      body_.substr(0, 10),
                      int64_t(body_.size()),
                      http::FailureKind::kCut},
                     {206,
                      {{"Content-Range", "bytes 10-99999/100000"},
                       {"Last-Modified", "Tue, 02 Jan 2024 03:04:05 GMT"}},
                      body_.substr(10),
                      int64_t(body_.size() - 10)}};
  ASSERT_FALSE(Download());
  EXPECT_EQ(Local(), body_);
  EXPECT_EQ(Header(2, "If-Range"), "Tue, 02 Jan 2024 03:04:05 GMT");
}

// A range is asked for whenever the first answer named its version (a
// strong ETag, or a date), whatever it said of ranges: Nextcloud honours
// ranges and never says so to a GET. Without a version, or when the server
// answers a range with the whole file, the download starts over and keeps
// only the new answer.
TEST_F(DownloadTest, StartsOverWhenTheServerGivesNoPart) {
  struct Case {
    Headers first;
    const char* range;
  };
  for (const Case& c :
       {Case{{}, "(none)"}, Case{{{"Accept-Ranges", "bytes"}}, "(none)"},
        Case{{{"ETag", "\"e\""}}, "bytes=30000-"},
        Case{{{"Accept-Ranges", "none"}, {"ETag", "\"e\""}}, "bytes=30000-"},
        Case{kRanges, "bytes=30000-"}}) {
    server_.requests.clear();
    server_.answers = {Head(body_.size()),
                       {200, c.first, std::string(30000, 'x'),
                        int64_t(body_.size()), http::FailureKind::kCut},
                       {200, {}, body_, int64_t(body_.size())}};
    ASSERT_FALSE(Download()) << c.range;
    EXPECT_EQ(Local(), body_) << c.range;
    EXPECT_EQ(Header(2, "Range"), c.range);
    EXPECT_EQ(Folder(), std::vector<std::string>{"db.bak"});
  }
}

TEST_F(DownloadTest, AnswersThatSayLaterAreTriedAgainOthersAreFinal) {
  for (long status : {408L, 423L, 425L, 500L, 502L, 503L, 504L}) {
    server_.answers = {Head(body_.size()),
                       {status, {}, "busy", 4},
                       {200, {}, body_, int64_t(body_.size())}};
    EXPECT_FALSE(Download()) << status;
    EXPECT_TRUE(server_.answers.empty()) << status;
  }
  for (long status : {403L, 404L, 409L, 413L, 507L}) {
    server_.answers = {Head(body_.size()), {status, {}, "no", 2}};
    base::Error err = Download();
    ASSERT_TRUE(err) << status;
    EXPECT_EQ(err.Message(), "Не удалось загрузить файл по адресу " + kUrl +
                                 " Ошибка: сервер ответил кодом " +
                                 std::to_string(status));
  }
  // One pause for each, a lock's a longer one.
  EXPECT_EQ(sleeper_.total, seconds(6 + 5));
}

// A refused login is never tried again: the server counts failed logins.
TEST_F(DownloadTest, ARefusedAccountEndsTheDownloadAtOnce) {
  for (long status : {401L, 429L}) {
    server_.requests.clear();
    server_.answers = {{status, {}, "", 0}};
    base::Error err = Download();
    ASSERT_TRUE(err) << status;
    EXPECT_EQ(err.Message(),
              "Авторизация для получения размера файла не удалась. Код "
              "возврата: " +
                  std::to_string(status) + " \n" +
                  webdav::RefusalAdvice(status));
    EXPECT_EQ(server_.requests.size(), 1u);
  }
}

TEST_F(DownloadTest, TheServersPauseIsHonouredWithinAMinute) {
  server_.answers = {Head(body_.size()),
                     {503, {{"Retry-After", "7"}}, "", 0},
                     {429, {{"Retry-After", "3600"}}, "", 0},
                     {200, {}, body_, int64_t(body_.size())}};
  ASSERT_FALSE(Download());
  EXPECT_EQ(sleeper_.total, seconds(67));
}

TEST_F(DownloadTest, TheSizeQueryIsTriedAgainToo) {
  // A 503 to a HEAD has no text to tell maintenance by: the status page is
  // asked.
  const std::string status = R"({"installed":true,"maintenance":false})";
  server_.answers = {{0, {}, "", -1, http::FailureKind::kConnect},
                     {503, {}, "", 0},
                     {200, {}, status, int64_t(status.size())},
                     Head(body_.size()),
                     {200, {}, body_, int64_t(body_.size())}};
  ASSERT_FALSE(Download());
  EXPECT_EQ(Local(), body_);
  EXPECT_EQ(sleeper_.total, seconds(3));
}

TEST_F(DownloadTest, WhenTheRetriesAreSpentTheEarlierFileStays) {
  std::ofstream("in/db.bak") << "yesterday";
  Answer cut{200, kRanges, "", int64_t(body_.size()),
             http::FailureKind::kStalled};
  server_.answers = {Head(body_.size()), cut, cut, cut, cut};
  base::Error err = Download();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Не удалось загрузить файл по адресу " + kUrl + " Ошибка: GET " +
                kUrl + ": за 120 с не пришло ни байта (connection cut)");
  EXPECT_EQ(sleeper_.total, seconds(1 + 2 + 4));
  EXPECT_EQ(Local(), "yesterday");
  EXPECT_EQ(Folder(), std::vector<std::string>{"db.bak"});
  EXPECT_NE(OutputLog().find("Временная ошибка: за 120 с не пришло ни байта "
                             "(connection cut). Повтор 3 из 3 через 4 с"),
            std::string::npos);
}

TEST_F(DownloadTest, NoRetriesAskedMeansNone) {
  settings_.retries = 0;
  server_.answers = {Head(body_.size()),
                     {200, {}, "", -1, http::FailureKind::kCut}};
  EXPECT_TRUE(Download());
  EXPECT_EQ(sleeper_.total, seconds(0));
}

TEST_F(DownloadTest, TheChecksumTheServerNamesMustMatch) {
  const std::string good = Sha1Of(body_);
  std::string upper;
  for (char c : good) upper += static_cast<char>(std::toupper(c));
  for (const std::string& checksum :
       {"SHA1:" + good, "MD5:00 SHA1:" + upper + " ADLER32:11",
        std::string("ADLER32:5")}) {
    server_.answers = {
        Head(body_.size()),
        {200, {{"OC-Checksum", checksum}}, body_, int64_t(body_.size())}};
    EXPECT_FALSE(Download()) << checksum;
    EXPECT_EQ(Local(), body_);
  }
  std::ofstream("in/db.bak") << "yesterday";
  server_.answers = {Head(body_.size()),
                     {200,
                      {{"OC-Checksum", "SHA1:" + std::string(40, '0')}},
                      body_,
                      int64_t(body_.size())}};
  base::Error err = Download();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Не удалось загрузить файл по адресу " + kUrl +
                " Ошибка: контрольная сумма SHA1 полученного файла " + good +
                " не совпадает с объявленной сервером " + std::string(40, '0'));
  EXPECT_EQ(Local(), "yesterday");
  EXPECT_EQ(Folder(), std::vector<std::string>{"db.bak"});
}

TEST_F(DownloadTest, AResumedFileIsCheckedWhole) {
  const std::string sum = "SHA1:" + Sha1Of(body_);
  Headers first = kRanges;
  first.emplace_back("OC-Checksum", sum);
  server_.answers = {
      Head(body_.size()),
      {200, first, body_.substr(0, 500), int64_t(body_.size()),
       http::FailureKind::kCut},
      {206,
       {{"Content-Range", "bytes 500-99999/100000"}, {"ETag", "\"v1\""}},
       body_.substr(500),
       int64_t(body_.size() - 500)}};
  EXPECT_FALSE(Download());
  EXPECT_EQ(Local(), body_);
}

TEST_F(DownloadTest, ABodyOfAnotherLengthThanAnnouncedFails) {
  std::ofstream("in/db.bak") << "yesterday";
  // The size query announced the length; the answer came without one.
  server_.answers = {Head(body_.size()), {200, {}, body_.substr(1), -1}};
  base::Error err = Download();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Не удалось загрузить файл по адресу " + kUrl +
                               " Ошибка: получено 99999 байт, а сервер "
                               "объявил 100000");
  EXPECT_EQ(Local(), "yesterday");
  EXPECT_EQ(Folder(), std::vector<std::string>{"db.bak"});
}

// A part that does not continue what arrived (another start or length, or
// another version of a file that changed, from a server that ignores
// If-Range) is dropped, and the file is fetched again from its first byte,
// which counts as a retry.
TEST_F(DownloadTest, APartThatDoesNotContinueTheFileStartsOver) {
  const std::vector<Headers> parts = {
      {{"Content-Range", "bytes 0-99999/100000"}, {"ETag", "\"v1\""}},
      {{"Content-Range", "bytes 10-99998/99999"}, {"ETag", "\"v1\""}},
      {{"Content-Range", "bytes 10-99999/100000"}, {"ETag", "\"v2\""}},
      {{"Content-Range", "bytes 10-99999/100000"}},
      {{"Content-Range", "bytes 10-99999/*"}, {"ETag", "\"v1\""}},
  };
  for (const Headers& part : parts) {
    server_.requests.clear();
    std::filesystem::remove("in/db.bak");
    server_.answers = {Head(body_.size()),
                       {200, kRanges, body_.substr(0, 10),
                        int64_t(body_.size()), http::FailureKind::kCut},
                       {206, part, std::string(body_.size() - 10, 'x'),
                        int64_t(body_.size() - 10)},
                       {200, kRanges, body_, int64_t(body_.size())}};
    ASSERT_FALSE(Download()) << part[0].second;
    EXPECT_EQ(Local(), body_) << part[0].second;
    ASSERT_EQ(server_.requests.size(), 4u);
    EXPECT_EQ(Header(3, "Range"), "(none)");
    EXPECT_NE(OutputLog().find("сервер прислал не продолжение начатого файла"),
              std::string::npos);
  }
}

TEST_F(DownloadTest, AnInterruptionIsNeverTriedAgain) {
  server_.answers = {Head(body_.size()),
                     {200,
                      {},
                      body_.substr(0, 10),
                      int64_t(body_.size()),
                      http::FailureKind::kInterrupted}};
  base::Error err = Download();
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err.Message().rfind("Загрузка файла по адресу " + kUrl + " прервана", 0),
      0u)
      << err.Message();
  EXPECT_EQ(sleeper_.total, seconds(0));
  EXPECT_EQ(Folder(), std::vector<std::string>{});
}

}  // namespace
}  // namespace transfer
