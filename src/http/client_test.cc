/*
 * Checks the HTTP client against the rules its header states: header lookup, the default time
 * limits, how bodies are quoted in messages, and, through loopback servers that either play a
 * fixed script or stay silent, how Send sorts broken, slow, interrupted, oversized and redirected
 * answers into failure kinds. Each Send test builds its own Client and Request, except one that
 * sends twice on the same client and request. A truthy base::Error from Send marks a failure, a
 * falsy one a complete answer, and Failure::Transient is checked for each kind seen. The tests
 * that need a loopback server are built only outside Windows.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace http {
namespace {

// Lookup ignores letter case, and of two headers with the same name the first one wins; an absent
// header gives an empty string, not an error.
TEST(Response, HeaderIgnoresCaseAndTakesTheFirstValue) {
  Response r;
  r.headers = {{"Server", "Apache/2.4.57 (Win64)"}, {"server", "other"}};
  EXPECT_EQ(r.Header("SERVER"), "Apache/2.4.57 (Win64)");
  EXPECT_TRUE(r.HasHeader("server"));
  EXPECT_EQ(r.Header("Location"), "");
  EXPECT_FALSE(r.HasHeader("Location"));
}

// A request that names no limits of its own still ends when the server
// never answers, or answers a byte at a time.
TEST(Limits, EveryRequestHasThemUnlessItSaysOtherwise) {
  // A default-constructed Request carries these limits, so a caller that sets nothing is still
  // bounded by the connect, answer and whole-exchange limits.
  const Limits limits = Request().limits;
  EXPECT_EQ(limits.connect, std::chrono::seconds(30));
  EXPECT_EQ(limits.answer, std::chrono::seconds(60));
  EXPECT_EQ(limits.total, std::chrono::minutes(10));
}

TEST(QuoteBody, QuotesUpTo4KiBCutAtAWholeCharacter) {
  const std::string short_page = "<html>403</html>";
  // Exactly 4096 bytes is the longest body quoted whole; one more byte, as in the fourth case,
  // brings the suffix with the full size 4097.
  const std::string exact(4096, 'a');
  // Two-byte letters after one ASCII byte: byte 4096 is the middle of one.
  std::string cyrillic = "a";
  while (cyrillic.size() < 6000) cyrillic += "я";
  // Worked example for the last case: the string grows from 1 byte in steps of 2 until it reaches
  // 6001 bytes, so index 4095 is the first byte of a letter, and the quote stops at 4095 bytes
  // rather than split it.
  const struct {
    std::string body, quoted;
  } cases[] = {
      {"", ""},
      {short_page, short_page},
      {exact, exact},
      {exact + "b", exact + "… (обрезано, всего 4097 байт)"},
      {cyrillic, cyrillic.substr(0, 4095) + "… (обрезано, всего " +
                     std::to_string(cyrillic.size()) + " байт)"},
  };
  for (const auto& c : cases) {
    Response response;
    response.body = c.body;
    EXPECT_EQ(QuoteBody(response), c.quoted) << c.body.size();
  }
}

TEST(Send, AUrlThatIsNoneIsABadRequest) {
  Client client;
  Response response;
  Failure failure;
  Request request;
  request.url = "http://[bad";
  // The unclosed bracket makes the URL unparseable, so the request fails before any connection,
  // and retrying it cannot help.
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kBadRequest);
  EXPECT_FALSE(failure.Transient());
}

#ifndef _WIN32
using loopback::ScriptedServer;
using loopback::SilentListener;

TEST(Send, AStalledTlsHandshakeEndsAtItsOwnLimitAndMayBeRetried) {
  SilentListener server;
  Client client;
  Request request;
  request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  // The connect limit is far longer than the handshake limit, so a failure after about 300 ms can
  // only be the handshake's own timeout, reported with this exact cause.
  request.limits.connect = std::chrono::seconds(30);
  request.limits.handshake = std::chrono::milliseconds(300);
  Response response;
  Failure failure;
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kHandshakeTimeout);
  EXPECT_EQ(failure.cause, "TLS handshake timeout");
  EXPECT_TRUE(failure.Transient());
}

// Keeps what a sink is told, in order.
class RecordingSink : public BodyWriter {
 public:
  // Records the status, the declared length and the ETag, which is empty when absent, as in the
  // stall test's "begin 200 100 ;".
  void Begin(const Response& head, base::Error*) override {
    events += "begin " + std::to_string(head.status) + " " +
              std::to_string(head.content_length) + " " + head.Header("ETag") +
              ";";
  }
  void Write(const char* data, size_t size, base::Error*) override {
    events += "write " + std::string(data, size) + ";";
  }
  std::string events;
};

TEST(Send, TheSinkHearsOfTheAnswerBeforeItsBody) {
  ScriptedServer server(
      {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nETag: \"e1\"\r\n\r\nhello"}});
  Client client;
  RecordingSink sink;
  Request request;
  request.url = server.url();
  request.sink = &sink;
  Response response;
  EXPECT_FALSE(client.Send(request, &response));
  EXPECT_EQ(sink.events, "begin 200 5 \"e1\";write hello;");
}

// The server promises 100 bytes but sends 4, so only the stall limit can end the wait; the status
// line and the start of the body still reach the response and the sink.
TEST(Send, ABodyThatStopsComingIsAStallAndMayBeRetried) {
  ScriptedServer server(
      {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"}});
  Client client;
  RecordingSink sink;
  Request request;
  request.url = server.url();
  request.sink = &sink;
  request.limits.stall = std::chrono::seconds(1);
  Response response;
  Failure failure;
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kStalled) << failure.cause;
  EXPECT_TRUE(failure.Transient());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(sink.events, "begin 200 100 ;write part;");
}

// The wait for the answer's headers has its own limit, which may be far
// longer than the stall rule (a MOVE whose server assembles a large file);
// the body that follows them is held to the stall rule all the same.
TEST(Send, TheStallRuleRestsWhileTheHeadersAreAwaitedAndHoldsForTheBody) {
  // The stall limit is 1 s and the answer limit 3 s: getting kAnswerTimeout rather than kStalled
  // shows that the stall rule is not applied while the headers are awaited.
  SilentListener silent;
  Client client;
  Request request;
  request.method = "MOVE";
  request.url = silent.url();
  request.limits.stall = std::chrono::seconds(1);
  request.limits.answer = std::chrono::seconds(3);
  Response response;
  Failure failure;
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kAnswerTimeout) << failure.cause;

  // Here the headers arrive but no body follows, and the answer limit is far away, so only the
  // stall rule can end the request; the status 201 is kept.
  ScriptedServer held(
      {{"HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n"}});
  request.url = held.url();
  request.limits.answer = std::chrono::minutes(10);
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kStalled) << failure.cause;
  EXPECT_EQ(response.status, 201);
}

TEST(Send, AnInterruptionEndsTheRequestAndIsNotRetried) {
  ScriptedServer server(
      {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"}});
  Client client;
  RecordingSink sink;
  bool interrupted = false;
  Request request;
  request.url = server.url();
  request.sink = &sink;
  // Trace: calls return false until the sink has recorded something, then the next call stores
  // true and the one after returns it, so the interruption comes while the server holds back the
  // last 96 bytes.
  request.interrupted = [&] {
    // Asked again and again while nothing comes: the user presses Ctrl+C.
    bool now = interrupted;
    interrupted = !sink.events.empty();
    return now;
  };
  Response response;
  Failure failure;
  base::Error err = client.Send(request, &response, &failure);
  ASSERT_TRUE(err);
  EXPECT_EQ(failure.kind, FailureKind::kInterrupted);
  EXPECT_EQ(failure.cause, "interrupted");
  EXPECT_FALSE(failure.Transient());
}

TEST(Send, ARefusedConnectionMayBeRetried) {
  // Nothing accepts on this port, so the attempt is refused at once; a refused connection counts
  // as transient.
  int port = loopback::ClosedPort();
  Client client;
  Response response;
  Failure failure;
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, FailureKind::kConnect);
  EXPECT_TRUE(failure.Transient());
}
// What a request to a server that breaks the rules comes to: a failure of
// the named kind, whatever status line came first.
struct BrokenAnswer {
  const char* name;
  std::vector<ScriptedServer::Step> script;
  FailureKind kind;
};

class BrokenAnswers : public testing::TestWithParam<BrokenAnswer> {};

// Each case sends a 4-byte PUT body, waits at most 300 ms for headers and keeps at most 1000
// bytes; every kind except kTooLarge counts as transient.
TEST_P(BrokenAnswers, FailInsteadOfCountingAsAnAnswer) {
  ScriptedServer server(GetParam().script);
  Client client;
  Request request;
  request.method = "PUT";
  request.url = server.url();
  TextBody body("data");
  request.body = &body;
  request.body_length = body.Length();
  request.limits.answer = std::chrono::milliseconds(300);
  request.max_kept_body = 1000;
  Response response;
  Failure failure;
  EXPECT_TRUE(client.Send(request, &response, &failure));
  EXPECT_EQ(failure.kind, GetParam().kind) << failure.cause;
  EXPECT_EQ(failure.Transient(), GetParam().kind != FailureKind::kTooLarge);
}

// One byte over the 1000-byte cap; a 207 is not an error answer, so it fails as kTooLarge instead
// of being cut.
const std::string kLongPage(1001, 'x');

INSTANTIATE_TEST_SUITE_P(
    Send, BrokenAnswers,
    testing::Values(
        BrokenAnswer{"EndsAfterItsStatusLine",
                     {{"HTTP/1.1 201 Created\r\n", true}},
                     FailureKind::kCut},
        BrokenAnswer{"EndsWithinItsHeaders",
                     {{"HTTP/1.1 200 OK\r\nContent-Le", true}},
                     FailureKind::kCut},
        BrokenAnswer{"ErrorEndsWithinItsHeaders",
                     {{"HTTP/1.1 404 Not Found\r\nServer: x\r\n", true}},
                     FailureKind::kCut},
        BrokenAnswer{
            "EndsWithinItsBody",
            {{"HTTP/1.1 201 Created\r\nContent-Length: 9\r\n\r\nok", true}},
            FailureKind::kCut},
        BrokenAnswer{"NeverComes", {}, FailureKind::kAnswerTimeout},
        BrokenAnswer{"HeadersNeverEnd",
                     {{"HTTP/1.1 200 OK\r\nServer: x\r\n"}},
                     FailureKind::kAnswerTimeout},
        BrokenAnswer{
            "BodyPastTheCap",
            {{"HTTP/1.1 207 Multi-Status\r\nContent-Length: 1001\r\n\r\n" +
              kLongPage}},
            FailureKind::kTooLarge}),
    [](const testing::TestParamInfo<BrokenAnswer>& param) {
      // Names each instance after its name field, which is why these names hold only letters.
      return std::string(param.param.name);
    });

// An error page is an answer whatever its size: its status and its start
// are kept, and a longer page is left at once instead of waited for (the
// server below sends its start and then nothing).
TEST(Send, AnErrorPageOfAnySizeKeepsItsStatusAndItsStart) {
  // Exactly kKeptErrorBody bytes; the server sends "more" after them, and the test checks that
  // none of it is kept.
  const std::string start(kKeptErrorBody, 'x');
  const struct {
    const char* name;
    std::string head;  // the length header, and a chunk's size line
    int64_t length;
    std::string quoted_end;
  } cases[] = {
      {"declared", "Content-Length: 52428800\r\n\r\n", 52428800,
       "… (обрезано, всего 52428800 байт)"},
      {"chunked", "Transfer-Encoding: chunked\r\n\r\nfffffff\r\n", -1,
       "… (обрезано, всего больше 65536 байт)"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(
        {{"HTTP/1.1 403 Forbidden\r\n" + c.head + start + "more"}});
    Client client;
    TextBody body("data");
    Request request;
    request.method = "PUT";
    request.url = server.url();
    request.body = &body;
    request.body_length = body.Length();
    // Bounds the test if the client waited for the rest of the page instead of leaving at the kept
    // start.
    request.limits.total = std::chrono::seconds(20);
    Response response;
    Failure failure;
    // No error, although the body is far from complete: an error answer counts once its start is
    // kept.
    EXPECT_FALSE(client.Send(request, &response, &failure))
        << c.name << ": " << failure.text;
    EXPECT_EQ(response.status, 403) << c.name;
    EXPECT_EQ(response.body.size(), start.size()) << c.name;
    EXPECT_TRUE(response.body_cut) << c.name;
    // Declared case: 52428800 is reported though only 65536 bytes were read; the chunked case has
    // no Content-Length, so -1, and the quote can only say "more than 65536".
    EXPECT_EQ(response.content_length, c.length) << c.name;
    // Large strings are compared by their ends, so that a failure stays
    // readable.
    const std::string quoted = QuoteBody(response);
    EXPECT_EQ(quoted.substr(0, 4096), start.substr(0, 4096)) << c.name;
    EXPECT_EQ(quoted.substr(4096), c.quoted_end) << c.name;
  }
}

TEST(Send, AnErrorPageKeepsNoMoreThanTheCapAndGoesToNoSink) {
  ScriptedServer server(
      {{"HTTP/1.1 500 Oops\r\nContent-Length: 1001\r\n\r\n" + kLongPage}});
  Client client;
  RecordingSink sink;
  Request request;
  request.url = server.url();
  request.sink = &sink;
  // The cap of 1000 is below kKeptErrorBody, so it decides where the 1001-byte error page is cut.
  request.max_kept_body = 1000;
  Response response;
  EXPECT_FALSE(client.Send(request, &response));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, kLongPage.substr(0, 1000));
  EXPECT_TRUE(response.body_cut);
  // A 500 goes to Response::body only; the sink is never called, not even with Begin.
  EXPECT_EQ(sink.events, "");
}

// A request that must keep its method and its server, such as a PUT.
Request KeepingPut(const std::string& url, TextBody* body) {
  // The request keeps a pointer to |body|, which must outlive the Send; Rewind on it lets a
  // followed redirect send "data" again.
  Request request;
  request.method = "PUT";
  request.url = url;
  request.body = body;
  request.body_length = body->Length();
  request.redirects = Redirects::kKeepMethodSameOrigin;
  return request;
}

TEST(Send, A307Or308WithinTheServerIsFollowedWithTheSameMethodAndBody) {
  for (int status : {307, 308}) {
    ScriptedServer server(
        {{"HTTP/1.1 " + std::to_string(status) +
          " Moved\r\nLocation: /moved.bak\r\n"
          "Content-Length: 0\r\n\r\n"},
         {"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"}});
    Client client;
    TextBody body("data");
    Response response;
    // The second scripted answer ends the exchange: the 201 of the moved URL is the response, and
    // both requests carry the PUT method and its body.
    EXPECT_FALSE(client.Send(KeepingPut(server.url(), &body), &response));
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"PUT /f.bak HTTP/1.1 data",
                                        "PUT /moved.bak HTTP/1.1 data"}))
        << status;
  }
}

TEST(Send, ARedirectThatChangesTheMethodOrTheServerFails) {
  const std::string elsewhere =
      "http://127.0.0.1:" + std::to_string(loopback::ClosedPort()) + "/x.bak";
  const struct {
    int status;
    std::string location;  // empty: a path on the same server
  } cases[] = {{301, ""}, {302, ""}, {303, ""}, {307, elsewhere}};
  for (const auto& c : cases) {
    ScriptedServer server(ScriptedServer::Always(
        "HTTP/1.1 " + std::to_string(c.status) + " Moved\r\nLocation: " +
            (c.location.empty() ? "/moved.bak" : c.location) +
            "\r\nContent-Length: 0\r\n\r\n",
        2));
    const std::string location = c.location.empty() ? "/moved.bak" : c.location;
    Client client;
    TextBody body("data");
    Response response;
    Failure failure;
    base::Error err =
        client.Send(KeepingPut(server.url(), &body), &response, &failure);
    EXPECT_EQ(failure.kind, FailureKind::kRedirect) << c.status;
    EXPECT_FALSE(failure.Transient());
    // The message names the method, the URL, the status code and the Location exactly as the
    // server sent it, whether a path or a full URL.
    EXPECT_EQ(err.Message(),
              "PUT " + server.url() + ": сервер перенаправил запрос (код " +
                  std::to_string(c.status) + ", Location: " + location + ")");
    // A single request shows that the redirect was refused without being followed.
    EXPECT_EQ(server.requests().size(), 1u) << c.status;
  }
}
#endif

}  // namespace
}  // namespace http
