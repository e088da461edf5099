#include "webdav/dav.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_time.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"

namespace webdav {
namespace {

// Keeps the requests it is given and answers each with a bare 201.
class RecordingSender : public http::Sender {
 public:
  base::Error Send(const http::Request& request, http::Response* response,
                   http::Failure*) override {
    requests.push_back(request);
    *response = http::Response();
    response->status = 201;
    return base::Error();
  }
  std::vector<http::Request> requests;
};

// A body that is over at once.
class NoBody : public http::BodyReader {
 public:
  size_t Read(char*, size_t, base::Error*) override { return 0; }
  bool Rewind(int64_t) override { return true; }
};

// A file of any size may take longer than any whole-request limit: only the
// requests without a large body have one, and every request has the rest. A
// small question keeps only a small answer.
TEST(Dav, EachRequestHasItsLimitsAndItsCap) {
  RecordingSender sender;
  Settings settings;
  settings.limits.stall = std::chrono::seconds(7);
  Dav dav("u", "p", settings, {.sender = &sender}, "[Тест]");
  const Url url{"http://127.0.0.1:1/f.bak", "http://127.0.0.1:1/f.bak"};
  http::Response response;
  http::Failure failure;
  PropfindAnswer answer;
  NoBody body;
  Pacer pacer = dav.NewPacer();
  (void)dav.Mkcol(url, {}, &response);
  (void)dav.Propfind(url, 0, &answer);
  (void)dav.Propfind(url, 1, &answer);
  (void)dav.Delete(url, &response);
  (void)dav.Head(url, true, &pacer, &response, &failure);
  (void)dav.AskOnce(url, {}, std::chrono::seconds(10), kMaxSmallAnswer,
                    &response);
  (void)dav.Put(url, &body, 1 << 30, {}, {}, &response);
  (void)dav.MoveOnce(url, {}, std::chrono::minutes(5), http::JudgeTransient,
                     &response);
  (void)dav.GetOnce(url, {}, nullptr, &response, &failure);
  std::string seen;
  for (const http::Request& r : sender.requests) {
    seen += r.method + " " + std::to_string(r.limits.total.count()) + " " +
            std::to_string(r.max_kept_body >> 10) + ";";
    EXPECT_EQ(r.limits.connect, settings.limits.connect) << r.method;
  }
  const std::string short_limit =
      std::to_string(settings.limits.short_request.count());
  // Limits in milliseconds, caps in KiB.
  EXPECT_EQ(seen, "MKCOL " + short_limit + " 8192;PROPFIND " + short_limit +
                      " 1024;PROPFIND " + short_limit + " 8192;DELETE " +
                      short_limit + " 8192;HEAD " + short_limit +
                      " 8192;GET 10000 1024;PUT 0 8192;MOVE 0 8192;GET 0 "
                      "8192;");
}

#ifndef _WIN32
using std::chrono::milliseconds;
using std::chrono::seconds;

// A client with two retries, short time limits and pauses that are only
// recorded, in a scratch working folder for the announcements' log files.
class DavTest : public testing::Test {
 protected:
  // The working folder, where the messages' log files go.
  scratch::WorkingFolder folder_{"dav"};

  DavTest() {
    settings_.retries = 2;
    settings_.limits.connect = seconds(5);
    settings_.limits.answer = milliseconds(300);
    settings_.limits.short_request = seconds(5);
    wiring_.sleeper = &sleeper_;
    wiring_.sender = &client_;
  }

  // MKCOL of the folder "KTUL" at |origin|, as the folder chain sends it.
  base::Error Mkcol(const std::string& origin, http::Response* response) {
    Dav dav("u", "p", settings_, wiring_, "[Тест]");
    return Mkcol(&dav, origin, response);
  }
  base::Error Mkcol(Dav* dav, const std::string& origin,
                    http::Response* response) {
    url_ = origin + "/remote.php/dav/files/u/KTUL";
    return dav->Mkcol({url_, url_}, {{"OCS-APIRequest", "true"}}, response);
  }

  http::Client client_;
  fake_time::RecordingSleeper sleeper_;
  Settings settings_;
  Wiring wiring_;
  std::string url_;
};

TEST_F(DavTest, MkcolToAServerThatNeverAnswersIsRetriedThenFails) {
  loopback::SilentListener server;
  http::Response response;
  base::Error err = Mkcol(server.url(), &response);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "MKCOL " + url_ + ": сервер не ответил за 1 с после запроса");
  EXPECT_EQ(sleeper_.pauses,
            (std::vector<milliseconds>{seconds(1), seconds(2)}));
}

TEST_F(DavTest, MkcolToARefusedConnectionIsRetriedThenFails) {
  http::Response response;
  base::Error err = Mkcol(
      "http://127.0.0.1:" + std::to_string(loopback::ClosedPort()), &response);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("MKCOL " + url_ +
                                        ": нет соединения с сервером ("))
      << err.Message();
  EXPECT_EQ(sleeper_.pauses,
            (std::vector<milliseconds>{seconds(1), seconds(2)}));
}

// Answers that say "later" are retried, with the pause the server asks
// for; once the retries are spent, the last answer is the caller's to judge.
TEST_F(DavTest, MkcolAnsweredLaterIsRetriedWithTheServersPause) {
  const struct {
    std::string answer;
    std::vector<milliseconds> pauses;
  } cases[] = {
      {"HTTP/1.1 503 Busy\r\nRetry-After: 7\r\nContent-Length: 5\r\n\r\nbusy\n",
       {seconds(7), seconds(7)}},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 4\r\n\r\nbad\n",
       {seconds(1), seconds(2)}},
  };
  for (const auto& c : cases) {
    sleeper_.pauses.clear();
    loopback::ScriptedServer server(
        loopback::ScriptedServer::Always(c.answer, 3));
    http::Response response;
    EXPECT_FALSE(Mkcol(server.origin(), &response)) << c.answer;
    EXPECT_EQ(sleeper_.pauses, c.pauses) << c.answer;
    EXPECT_EQ(server.requests().size(), 3u) << c.answer;
    EXPECT_TRUE(http::IsTransientStatus(response.status)) << response.status;
  }
}

// A wrong password is tried once: more failed logins would have the server
// lock every login from this address out. No request of the client follows.
TEST_F(DavTest, TheFirst401RefusesTheAccountForEveryLaterRequest) {
  loopback::ScriptedServer server(loopback::ScriptedServer::Always(
      "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", 1));
  Dav dav("u", "p", settings_, wiring_, "[Тест]");
  http::Response response;
  base::Error err = Mkcol(&dav, server.origin(), &response);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("MKCOL " + url_ +
                                        ": код ответа 401\nСервер не принял "
                                        "логин или пароль"))
      << err.Message();
  base::Error again = Mkcol(&dav, server.origin(), &response);
  EXPECT_EQ(again.Message(), err.Message());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(sleeper_.pauses.empty());
  EXPECT_EQ(dav.Refused(), err.Message());
}

// Without a pause to wait, or still 429 after the pauses asked for: the
// server may have blocked this address after failed logins.
TEST_F(DavTest, A429ThatStaysRefusesTheAccount) {
  for (const char* retry_after : {"", "Retry-After: 2\r\n"}) {
    sleeper_.pauses.clear();
    loopback::ScriptedServer server(loopback::ScriptedServer::Always(
        std::string("HTTP/1.1 429 Too Many Requests\r\n") + retry_after +
            "Content-Length: 0\r\n\r\n",
        3));
    http::Response response;
    base::Error err = Mkcol(server.origin(), &response);
    ASSERT_TRUE(err) << retry_after;
    EXPECT_NE(err.Message().find("код ответа 429\nСервер отклоняет вход"),
              std::string::npos)
        << err.Message();
    EXPECT_EQ(server.requests().size(), *retry_after ? 3u : 1u);
  }
}

// A server in maintenance is asked again every minute, up to the limit of
// the settings, and then the request fails naming the maintenance.
TEST_F(DavTest, MaintenanceIsWaitedOutUpToItsLimit) {
  fake_time::HandClock clock;
  fake_time::InstantSleeper sleeper(&clock);
  wiring_.sleeper = &sleeper;
  wiring_.clock = &clock;
  settings_.maintenance_wait = std::chrono::minutes(3);
  const std::string page = "<s:message>System in maintenance mode.</s:message>";
  const std::string maintenance =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: " +
      std::to_string(page.size()) + "\r\n\r\n" + page;
  loopback::ScriptedServer server(
      loopback::ScriptedServer::Always(maintenance, 5));
  http::Response response;
  base::Error err = Mkcol(server.origin(), &response);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "MKCOL " + url_ +
                               ": сервер в режиме обслуживания дольше 3 мин "
                               "(--maintenance-wait)");
  EXPECT_EQ(sleeper.sleeps,
            (std::vector<milliseconds>{seconds(60), seconds(60), seconds(60)}));
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(DavTest, MkcolAnsweredWithHeadersThatNeverEndIsNoAnswer) {
  loopback::ScriptedServer server(loopback::ScriptedServer::Always(
      "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n", 1));
  http::Response response;
  base::Error err = Mkcol(server.origin(), &response);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "MKCOL " + url_ + ": сервер не ответил за 1 с после запроса");
  EXPECT_EQ(sleeper_.pauses.size(), 2u);
}
#endif

}  // namespace
}  // namespace webdav
