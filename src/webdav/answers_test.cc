#include "webdav/answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webdav {
namespace {

using http::Verdict;

http::Response Answer(long status,
                      std::vector<std::pair<std::string, std::string>> headers,
                      std::string body = "") {
  http::Response response;
  response.status = status;
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

const Url kUrl{"https://cloud/remote.php/dav/files/u/a%20b",
               "https://cloud/remote.php/dav/files/u/a b"};

TEST(JudgeAnswer, EachAnswerOfTheServerHasItsVerdict) {
  const struct {
    http::Response response;
    Verdict verdict;
    std::chrono::seconds asked;
  } cases[] = {
      {Answer(201, {}), Verdict::kDone, {}},
      {Answer(404, {}), Verdict::kDone, {}},
      {Answer(401, {}), Verdict::kRefused, {}},
      {Answer(429, {}), Verdict::kRefused, {}},
      {Answer(429, {{"Retry-After", "5"}}), Verdict::kRetry,
       std::chrono::seconds(5)},
      {Answer(503, {{"Retry-After", "9"}}), Verdict::kRetry,
       std::chrono::seconds(9)},
      {Answer(503, {}, "<s:message>System in maintenance mode.</s:message>"),
       Verdict::kMaintenance,
       {}},
      {Answer(503,
              {{"X-Nextcloud-Maintenance-Mode", "1"}, {"Retry-After", "120"}}),
       Verdict::kMaintenance,
       {}},
      {Answer(423, {}), Verdict::kLocked, {}},
      {Answer(502, {}), Verdict::kRetry, {}},
      {Answer(507, {}), Verdict::kDone, {}},
  };
  for (const auto& c : cases) {
    http::Try t =
        JudgeAnswer("PUT", kUrl, base::Error(), http::Failure(), c.response);
    EXPECT_EQ(t.verdict, c.verdict) << c.response.status;
    EXPECT_EQ(t.asked, c.asked) << c.response.status;
  }
}

TEST(JudgeAnswer, AFailureThatMayPassIsRetriedAndAnyOtherFails) {
  http::Failure cut{http::FailureKind::kCut, "Recv failure", "обрыв"};
  http::Failure tls{http::FailureKind::kTls, "bad certificate", "сертификат"};
  EXPECT_EQ(
      JudgeAnswer("PUT", kUrl, base::Error("x"), cut, http::Response()).verdict,
      Verdict::kRetry);
  EXPECT_EQ(
      JudgeAnswer("PUT", kUrl, base::Error("x"), tls, http::Response()).verdict,
      Verdict::kFailed);
}

TEST(JudgeAnswer, ARefusalSaysWhatToDo) {
  http::Try t = JudgeAnswer("PROPFIND", kUrl, base::Error(), http::Failure(),
                            Answer(401, {}));
  EXPECT_TRUE(t.err.Message().starts_with(
      "PROPFIND https://cloud/remote.php/dav/files/u/a b: код ответа 401\n"))
      << t.err.Message();
  EXPECT_NE(t.err.Message().find("пароль приложения"), std::string::npos);
}

TEST(RefusalText, NamesTheRequestTheServersIdAndMessageThenThePage) {
  const std::string page =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">\n"
      "  <s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>\n"
      "  <s:message>Access to this\n   resource is forbidden</s:message>\n"
      "</d:error>\n";
  EXPECT_EQ(RefusalText(
                "PUT", {"https://u:secret@cloud/f", "https://u:secret@cloud/f"},
                Answer(403, {{"X-Request-Id", "Zx9a"}}, page)),
            "PUT https://u:***@cloud/f: код ответа 403\n"
            "X-Request-Id: Zx9a\n"
            "Сообщение сервера: Access to this resource is forbidden\n"
            "Ответ сервера:\n" +
                page);
  EXPECT_EQ(RefusalText("MKCOL", kUrl, Answer(500, {}, "oops")),
            "MKCOL https://cloud/remote.php/dav/files/u/a b: код ответа 500\n"
            "Ответ сервера:\noops");
}

}  // namespace
}  // namespace webdav
