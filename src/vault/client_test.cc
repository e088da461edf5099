#include "vault/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vault {
namespace {

using std::chrono::milliseconds;

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Sets one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    SetEnv(name, value);
  }
  ~ScopedEnv() { SetEnv(name_, old_.empty() ? nullptr : old_.c_str()); }

 private:
  const char* name_;
  std::string old_;
};

TEST(ParseDuration, AcceptsSecondsAndUnits) {
  struct Case {
    const char* text;
    long long ms;
  } good[] = {{"60", 60000},  {"90s", 90000},  {"1m30s", 90000}, {"500ms", 500},
              {"1.5s", 1500}, {"2h", 7200000}, {"0", 0}};
  for (const Case& c : good) {
    milliseconds got{-1};
    ASSERT_TRUE(ParseDuration(c.text, &got)) << c.text;
    EXPECT_EQ(got.count(), c.ms) << c.text;
  }
  for (const char* bad :
       {"", "s", "10x", "-5s", "1m30", "ten", "5 s", ".s", "1.2.3s"}) {
    milliseconds got;
    EXPECT_FALSE(ParseDuration(bad, &got)) << bad;
  }
}

TEST(EscapePath, KeepsSlashesAndEscapesTheRest) {
  EXPECT_EQ(EscapePath("secrets/data/a-b_c.d~e/F9"),
            "secrets/data/a-b_c.d~e/F9");
  EXPECT_EQ(EscapePath("s/data/a b?c#d%3%"), "s/data/a%20b%3Fc%23d%253%25");
  EXPECT_EQ(EscapePath("s/data/Сервер"),
            "s/data/%D0%A1%D0%B5%D1%80%D0%B2%D0%B5%D1%80");
}

TEST(DefaultConfig, ReadsTheVaultEnvironment) {
  ScopedEnv addr("VAULT_ADDR", "https://vault.test:8200");
  ScopedEnv timeout("VAULT_CLIENT_TIMEOUT", "5s");
  ScopedEnv retries("VAULT_MAX_RETRIES", "0");
  ScopedEnv skip("VAULT_SKIP_VERIFY", "true");
  ScopedEnv ns("VAULT_NAMESPACE", "team/a");
  ClientConfig c;
  ASSERT_FALSE(DefaultConfig(&c));
  EXPECT_EQ(c.address, "https://vault.test:8200");
  EXPECT_EQ(c.timeout, milliseconds(5000));
  EXPECT_EQ(c.max_retries, 0);
  EXPECT_TRUE(c.skip_verify);
  EXPECT_EQ(c.name_space, "team/a");
}

TEST(DefaultConfig, DefaultsWithoutEnvironment) {
  ScopedEnv timeout("VAULT_CLIENT_TIMEOUT", nullptr);
  ScopedEnv retries("VAULT_MAX_RETRIES", nullptr);
  ScopedEnv skip("VAULT_SKIP_VERIFY", nullptr);
  ClientConfig c;
  ASSERT_FALSE(DefaultConfig(&c));
  EXPECT_EQ(c.timeout, milliseconds(60000));
  EXPECT_EQ(c.max_retries, 2);
  EXPECT_EQ(c.connect_timeout, std::chrono::seconds(30));
  EXPECT_FALSE(c.skip_verify);
}

TEST(DefaultConfig, MalformedValueNamesTheVariable) {
  for (auto [name, value] : {std::pair{"VAULT_CLIENT_TIMEOUT", "soon"},
                             std::pair{"VAULT_MAX_RETRIES", "two"},
                             std::pair{"VAULT_MAX_RETRIES", "-1"},
                             std::pair{"VAULT_SKIP_VERIFY", "yes"}}) {
    ScopedEnv env(name, value);
    ClientConfig c;
    base::Error err = DefaultConfig(&c);
    ASSERT_TRUE(err) << name << "=" << value;
    EXPECT_NE(err.Message().find(name), std::string::npos) << err.Message();
  }
}

ClientConfig Config(const char* address,
                    std::string ClientConfig::*field = nullptr,
                    const char* value = "") {
  ClientConfig c;
  c.address = address;
  if (field) c.*field = value;
  return c;
}

TEST(ClientNew, RejectsWhatCannotWork) {
  struct Case {
    ClientConfig config;
    const char* mentions;
  } cases[] = {
      {Config(""), "адрес"},
      {Config("ftp://vault.test"), "ftp://vault.test"},
      {Config("https://vault.test", &ClientConfig::ca_cert, "/no/such/ca.pem"),
       "/no/such/ca.pem"},
      {Config("https://vault.test", &ClientConfig::ca_path, "/no/such/dir"),
       "/no/such/dir"},
      {Config("https://vault.test", &ClientConfig::client_cert, "/no/c.pem"),
       "/no/c.pem"},
      {Config("https://vault.test", &ClientConfig::client_key, "/no/k.pem"),
       "/no/k.pem"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Client> client;
    base::Error err = Client::New(c.config, &client);
    ASSERT_TRUE(err) << c.config.address;
    EXPECT_FALSE(client);
    EXPECT_NE(err.Message().find(c.mentions), std::string::npos)
        << err.Message();
  }
  std::unique_ptr<Client> client;
  EXPECT_FALSE(Client::New(Config("http://127.0.0.1:1/prefix/"), &client));
  EXPECT_TRUE(client);
}

TEST(CleanPath, JoinsAsTheServersOwnClientDoes) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"secrets/data/srv/SRV01", "secrets/data/srv/SRV01"},
      {"secrets//data/srv/SRV01", "secrets/data/srv/SRV01"},
      {"secrets/data/srv/SRV01/", "secrets/data/srv/SRV01"},
      {"/secrets///data//x//", "secrets/data/x"},
      {"clients//servers/SRV01", "clients/servers/SRV01"},
      {"a/./b/../c", "a/c"},
      // Never above /v1/.
      {"../../sys/x", "sys/x"},
      {"a%2F/b", "a%2F/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.path), c.want) << c.path;
}

TEST(ServerErrors, FoldsTheServersListsToOneLine) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"errors":["1 error occurred:\n\t* permission denied\n\n"]})",
       "permission denied"},
      {R"({"errors":["2 errors occurred:\n\t* permission denied\n\t* )"
       R"(invalid token\n\n"]})",
       "permission denied; invalid token"},
      {R"({"errors":["invalid role or secret ID"]})",
       "invalid role or secret ID"},
      {R"({"errors":["a","1 error occurred:\n\t* b\n\n",""]})", "a; b"},
      // An item spread over lines stays one item.
      {R"({"errors":["1 error occurred:\n\t* error reading\n\tstorage\n\n"]})",
       "error reading storage"},
      // Runs of white space and control characters become one blank.
      {R"({"errors":["  a \r\n\t b\u001b[31m  "]})", "a b [31m"},
      // A heading is only the server's own.
      {R"({"errors":["3 errors occurred: in storage"]})",
       "3 errors occurred: in storage"},
      {R"({"errors":[]})", ""},
      {R"({"errors":[5, null]})", ""},
      {"<html>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerErrors(c.body), c.want) << c.body;

  // Bounded, however long the server's text.
  std::string huge = R"({"errors":[")" + std::string(100000, 'x') + R"("]})";
  EXPECT_LT(ServerErrors(huge).size(), 5000u);
}

http::Response Answer(long status, const char* retry_after = nullptr) {
  http::Response r;
  r.status = status;
  if (retry_after) r.headers.emplace_back("Retry-After", retry_after);
  return r;
}

TEST(JudgeTry, WhatIsWorthAnotherTryAndAfterWhichPause) {
  using std::chrono::seconds;
  struct Case {
    http::Response answer;
    http::Verdict verdict;
    seconds asked;
  } cases[] = {
      {Answer(200), http::Verdict::kDone, seconds(0)},
      {Answer(204), http::Verdict::kDone, seconds(0)},
      {Answer(307), http::Verdict::kDone, seconds(0)},
      {Answer(400), http::Verdict::kDone, seconds(0)},
      {Answer(403), http::Verdict::kDone, seconds(0)},
      {Answer(404), http::Verdict::kDone, seconds(0)},
      {Answer(501), http::Verdict::kDone, seconds(0)},
      {Answer(412), http::Verdict::kRetry, seconds(0)},
      {Answer(429), http::Verdict::kRetry, seconds(0)},
      {Answer(500), http::Verdict::kRetry, seconds(0)},
      {Answer(502), http::Verdict::kRetry, seconds(0)},
      {Answer(503), http::Verdict::kRetry, seconds(0)},
      {Answer(599), http::Verdict::kRetry, seconds(0)},
      // Retry-After counts on 429 and 503 only, in seconds.
      {Answer(429, "7"), http::Verdict::kRetry, seconds(7)},
      {Answer(503, "30"), http::Verdict::kRetry, seconds(30)},
      {Answer(429, "0"), http::Verdict::kRetry, seconds(0)},
      {Answer(429, "soon"), http::Verdict::kRetry, seconds(0)},
      {Answer(500, "7"), http::Verdict::kRetry, seconds(0)},
      {Answer(412, "7"), http::Verdict::kRetry, seconds(0)},
      {Answer(403, "7"), http::Verdict::kDone, seconds(0)},
  };
  for (const Case& c : cases) {
    http::Try j = JudgeTry(nullptr, c.answer);
    EXPECT_EQ(j.verdict, c.verdict) << c.answer.status;
    EXPECT_EQ(j.asked, c.asked) << c.answer.status;
  }

  http::Failure cut;
  cut.kind = http::FailureKind::kConnect;
  EXPECT_EQ(JudgeTry(&cut, http::Response()).verdict, http::Verdict::kRetry);
  http::Failure tls;
  tls.kind = http::FailureKind::kTls;
  EXPECT_EQ(JudgeTry(&tls, http::Response()).verdict, http::Verdict::kFailed);
}

// Time that moves only when the code under test sleeps.
class StepClock : public base::Clock, public base::Sleeper {
 public:
  TimePoint Now() override { return now_; }
  void SleepFor(milliseconds span) override {
    pauses.push_back(span);
    now_ += span;
  }
  void Wake() override {}
  void Pass(milliseconds span) { now_ += span; }

  std::vector<milliseconds> pauses;

 private:
  TimePoint now_;
};

class RetriesTest : public testing::Test {
 protected:
  RetriesTest() { config_.clock = &time_; }

  // Runs attempts that fail |failures| times, each taking |each| and judged
  // |verdict| with the pause |asked|, then succeed.
  base::Error Run(int failures, http::Verdict verdict = http::Verdict::kRetry,
                  milliseconds each = milliseconds(0),
                  std::chrono::seconds asked = std::chrono::seconds(0)) {
    return RunWithRetries(config_, time_,
                          [&](milliseconds limit, http::Try* judgement) {
                            limits_.push_back(limit);
                            time_.Pass(each);
                            if (failures-- <= 0) return base::Error();
                            judgement->verdict = verdict;
                            judgement->asked = asked;
                            return base::Error("refused");
                          });
  }

  StepClock time_;
  ClientConfig config_;
  std::vector<milliseconds> limits_;
};

TEST_F(RetriesTest, BeforeTheNthRetryWaitsNTimesOneToOneAndAHalfSeconds) {
  config_.max_retries = 2;
  EXPECT_FALSE(Run(2));
  ASSERT_EQ(time_.pauses.size(), 2u);
  for (size_t n = 1; n <= 2; ++n) {
    EXPECT_GE(time_.pauses[n - 1], milliseconds(1000 * n));
    EXPECT_LE(time_.pauses[n - 1], milliseconds(1500 * n));
  }
}

TEST_F(RetriesTest, StopsWhenRetriesAreSpentOrTheFailureIsFinal) {
  config_.max_retries = 2;
  EXPECT_TRUE(Run(3));
  EXPECT_EQ(limits_.size(), 3u);

  for (http::Verdict final : {http::Verdict::kDone, http::Verdict::kFailed}) {
    limits_.clear();
    EXPECT_TRUE(Run(3, final));
    EXPECT_EQ(limits_.size(), 1u);
  }

  limits_.clear();
  config_.max_retries = 0;
  EXPECT_TRUE(Run(1));
  EXPECT_EQ(limits_.size(), 1u);
}

TEST_F(RetriesTest, TheTimeLimitCoversEveryAttemptAndPause) {
  config_.timeout = milliseconds(5000);
  config_.max_retries = 10;
  EXPECT_TRUE(Run(10, http::Verdict::kRetry, milliseconds(1500)));
  // Each attempt gets what is left of the limit, and no pause runs past it.
  ASSERT_FALSE(limits_.empty());
  EXPECT_EQ(limits_[0], milliseconds(5000));
  for (size_t i = 1; i < limits_.size(); ++i)
    EXPECT_LT(limits_[i], limits_[i - 1]);
  EXPECT_LT(time_.Now() - base::Clock::TimePoint(), milliseconds(5000 + 1500));
}

TEST_F(RetriesTest, WaitsThePauseTheServerAskedForWhenItIsLonger) {
  using std::chrono::seconds;
  config_.max_retries = 2;
  EXPECT_FALSE(Run(2, http::Verdict::kRetry, milliseconds(0), seconds(20)));
  EXPECT_EQ(time_.pauses,
            (std::vector<milliseconds>{seconds(20), seconds(20)}));

  // Shorter than the usual pause: the usual one.
  time_.pauses.clear();
  EXPECT_FALSE(Run(1, http::Verdict::kRetry, milliseconds(0), seconds(1)));
  ASSERT_EQ(time_.pauses.size(), 1u);
  EXPECT_GE(time_.pauses[0], milliseconds(1000));
  EXPECT_LE(time_.pauses[0], milliseconds(1500));
}

TEST_F(RetriesTest, NoAskedPauseBeyondTheTimeLimit) {
  using std::chrono::seconds;
  config_.timeout = seconds(60);
  config_.max_retries = 2;
  EXPECT_TRUE(Run(2, http::Verdict::kRetry, milliseconds(0), seconds(61)));
  EXPECT_EQ(limits_.size(), 1u);
  EXPECT_TRUE(time_.pauses.empty());

  limits_.clear();
  EXPECT_FALSE(Run(1, http::Verdict::kRetry, milliseconds(0), seconds(59)));
  EXPECT_EQ(limits_.size(), 2u);
  EXPECT_EQ(limits_[1], milliseconds(1000));
}

}  // namespace
}  // namespace vault
