/*
 * Tests the transient-status list, the Retry-After reading, the retry loop with a counting policy,
 * and the usual judgement.
 */
#include "http/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace http {
namespace {

using std::chrono::seconds;

TEST(IsTransientStatus, OnlyAnswersThatSayLater) {
  for (long status : {408L, 423L, 425L, 429L, 500L, 502L, 503L, 504L})
    EXPECT_TRUE(IsTransientStatus(status)) << status;
  for (long status : {200L, 201L, 401L, 403L, 404L, 409L, 413L, 501L, 507L})
    EXPECT_FALSE(IsTransientStatus(status)) << status;
}

TEST(RetryAfter, SecondsWithinTheBoundAndNothingElse) {
  const std::vector<std::pair<const char*, long long>> cases = {
      {"7", 7},     {" 2 ", 2},
      {"3600", 60}, {"", 0},
      {"soon", 0},  {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
      {"-5", 0},    {"99999999999999999999999", 0}};
  // The lower-case header name still matches, so the lookup ignores case. Values are trimmed and
  // capped at 60, and anything else gives zero.
  for (const auto& [value, expected] : cases) {
    Response response;
    if (*value) response.headers = {{"retry-after", value}};
    EXPECT_EQ(RetryAfter(response, seconds(60)), seconds(expected)) << value;
  }
}

// Allows |left| retries and records the causes it was given.
class CountingPolicy : public RetryPolicy {
 public:
  explicit CountingPolicy(int left) : left_(left) {}
  bool Again(Try* last) override {
    causes.push_back(last->cause);
    asks.push_back(last->asked);
    // Post-decrement: with left_ at 1, the first call grants a retry and the second refuses.
    return left_-- > 0;
  }
  std::vector<std::string> causes;
  std::vector<seconds> asks;

 private:
  int left_;
};

TEST(Retrying, StopsAtTheFirstTryThatIsNotTransient) {
  CountingPolicy policy(5);
  int tries = 0;
  Try last = Retrying(&policy, [&] {
    Try t;
    // Tries 1 and 2 are transient and the third is done. Again is therefore called only twice and
    // records asks of 1 and 2 seconds.
    if (++tries < 3) t.verdict = Verdict::kRetry;
    t.cause = "обрыв";
    t.asked = seconds(tries);
    return t;
  });
  EXPECT_EQ(tries, 3);
  EXPECT_FALSE(last.Transient());
  EXPECT_EQ(policy.asks, (std::vector<seconds>{seconds(1), seconds(2)}));
}

TEST(Retrying, TheLastTryOfASpentPolicyIsReturnedAsItFailed) {
  CountingPolicy policy(1);
  int tries = 0;
  int before = 0;
  // With a policy of 1, try 1 is retried and try 2 finds the policy spent. before_retry ran after
  // both, and the returned try keeps its error and its transient verdict.
  Try last = Retrying(
      &policy,
      [&] {
        ++tries;
        Try t;
        t.err = base::Error("оборвалось");
        t.verdict = Verdict::kRetry;
        return t;
      },
      [&] { ++before; });
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(before, 2);
  EXPECT_TRUE(last.err);
  EXPECT_TRUE(last.Transient());
}

// The usual judgement, for a peer without rules of its own.
TEST(JudgeTransient, FailuresThatMayPassAndTransientStatusesAreRetried) {
  Response busy;
  busy.status = 503;
  busy.headers = {{"Retry-After", "4"}};
  // The 503 is retried with the 4-second pause it asked for, while the 403 is a finished answer.
  Try t = JudgeTransient(base::Error(), Failure(), busy);
  EXPECT_EQ(t.verdict, Verdict::kRetry);
  EXPECT_EQ(t.asked, seconds(4));
  Response refused;
  refused.status = 403;
  EXPECT_EQ(JudgeTransient(base::Error(), Failure(), refused).verdict,
            Verdict::kDone);
  // A cut connection may pass and is retried; a TLS failure is not.
  Failure cut{FailureKind::kCut, "Recv failure", "обрыв"};
  EXPECT_EQ(JudgeTransient(base::Error("x"), cut, Response()).verdict,
            Verdict::kRetry);
  Failure tls{FailureKind::kTls, "bad", "сертификат"};
  EXPECT_EQ(JudgeTransient(base::Error("x"), tls, Response()).verdict,
            Verdict::kFailed);
}

}  // namespace
}  // namespace http
