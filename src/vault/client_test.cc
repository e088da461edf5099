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

TEST(IsRetryableStatus, PreconditionFailedAndServerErrorsButNotImplemented) {
  for (long status : {412L, 500L, 502L, 503L, 504L, 599L})
    EXPECT_TRUE(IsRetryableStatus(status)) << status;
  for (long status : {200L, 204L, 400L, 403L, 404L, 429L, 501L})
    EXPECT_FALSE(IsRetryableStatus(status)) << status;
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

  // Runs attempts that fail (retryably while |retryable|) |failures| times,
  // each taking |each|, then succeed.
  base::Error Run(int failures, bool retryable = true,
                  milliseconds each = milliseconds(0)) {
    return RunWithRetries(config_, time_, [&](milliseconds limit, bool* again) {
      limits_.push_back(limit);
      time_.Pass(each);
      *again = retryable && failures > 0;
      return failures-- > 0 ? base::Error("refused") : base::Error();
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

  limits_.clear();
  EXPECT_TRUE(Run(3, /*retryable=*/false));
  EXPECT_EQ(limits_.size(), 1u);

  limits_.clear();
  config_.max_retries = 0;
  EXPECT_TRUE(Run(1));
  EXPECT_EQ(limits_.size(), 1u);
}

TEST_F(RetriesTest, TheTimeLimitCoversEveryAttemptAndPause) {
  config_.timeout = milliseconds(5000);
  config_.max_retries = 10;
  EXPECT_TRUE(Run(10, true, milliseconds(1500)));
  // Each attempt gets what is left of the limit, and no pause runs past it.
  ASSERT_FALSE(limits_.empty());
  EXPECT_EQ(limits_[0], milliseconds(5000));
  for (size_t i = 1; i < limits_.size(); ++i)
    EXPECT_LT(limits_[i], limits_[i - 1]);
  EXPECT_LT(time_.Now() - base::Clock::TimePoint(), milliseconds(5000 + 1500));
}

}  // namespace
}  // namespace vault
