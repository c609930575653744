/*
 * Pins the downloader's rules that can be checked without a server: model URLs, the agent string,
 * how a proxy value is parsed and chosen, the growth of pauses, and how progress and failures are
 * reported. The table tests run each row under a trace, so a failure names its row. The clock, the
 * proxy variables and the error stream are handed in by the tests, so neither real time nor the
 * machine's proxy settings affect the results. The registered program name is state shared by the
 * whole process, and the test that changes it sets it again at its end.
 */
#include <gtest/gtest.h>

#include <map>

#include "../support/env_override.h"
#include "download/model_url.h"
#include "download/progress.h"
#include "download/proxy.h"
#include "download/user_agent.h"
#include "download/worker.h"

namespace zelvor {
namespace {

TEST(ModelUrl, BaseAndDigestPrefix) {
  // The digest is 16 + 48 = 64 characters long; the URLs below carry its first twelve,
  // 0123456789ab, as a folder.
  ModelFile f{"parakeet-tdt-0.6b-v2.zvm", "0123456789abcdef" + std::string(48, '0'), 1};
  // Starting with the variable absent makes the built-in base apply even on a machine that sets
  // it.
  test::EnvOverride env("ZELVOR_MODEL_BASE", std::nullopt);
  EXPECT_EQ(model_url(f), "https://models.zelvor.app/0123456789ab/parakeet-tdt-0.6b-v2.zvm");
  env.set("ZELVOR_MODEL_BASE", "http://127.0.0.1:9/m");
  EXPECT_EQ(model_url(f), "http://127.0.0.1:9/m/0123456789ab/parakeet-tdt-0.6b-v2.zvm");
  // A base with a trailing slash must give the same URL as one without, not a double slash.
  env.set("ZELVOR_MODEL_BASE", "http://127.0.0.1:9/m/");
  EXPECT_EQ(model_url(f), "http://127.0.0.1:9/m/0123456789ab/parakeet-tdt-0.6b-v2.zvm");
  EXPECT_EQ(url_authority("http://user@h:8/x/y"), "user@h:8");
}

TEST(UserAgent, NamesProgramSystemAndMachine) {
  std::string agent = user_agent();
  // rfind with position 0 can match only at the start, so this is a prefix test; the machine part
  // after it varies and is not compared.
  EXPECT_EQ(agent.rfind("zelvor/0.9.8 (Linux; ", 0), 0u) << agent;
  register_program_name("zelvor-cli");
  EXPECT_EQ(user_agent().rfind("zelvor-cli/0.9.8 (Linux; ", 0), 0u);
  // The name outlives this test, and others in the same process may expect an agent that starts
  // with "zelvor/".
  register_program_name("zelvor");
}

TEST(Proxy, ParsesValues) {
  struct Case {
    const char* value;
    const char* address;  // nullptr: does not parse
    const char* user;
    const char* password;
  };
  // Without a scheme a value counts as http. The default port is 80 for http and 1080 for the
  // socks kinds, and plain "socks" means socks5. User and password part at the first colon and are
  // percent-decoded afterwards: "ann:p%40ss:word" gives "ann" and "p@ss:word".
  const Case cases[] = {
      {"proxy.example:3128", "http://proxy.example:3128", "", ""},
      {"http://proxy.example", "http://proxy.example:80", "", ""},
      {"HTTP://proxy.example:8080///", "http://proxy.example:8080", "", ""},
      {"socks4://s:1", "socks4://s:1", "", ""},
      {"socks4a://s", "socks4a://s:1080", "", ""},
      {"socks://s", "socks5://s:1080", "", ""},
      {"socks5://ann:p%40ss:word@s:9050", "socks5://s:9050", "ann", "p@ss:word"},
      {"http://[::1]:8080", "http://[::1]:8080", "", ""},
      {"https://proxy.example:443", nullptr, nullptr, nullptr},
      {"ftp://proxy.example", nullptr, nullptr, nullptr},
      {"proxy.example:http", nullptr, nullptr, nullptr},
      {"proxy.example:70000", nullptr, nullptr, nullptr},
      {"proxy.example:", nullptr, nullptr, nullptr},
      {"http://", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::optional<Proxy> p = parse_proxy(c.value);
    if (!c.address) {
      // The streamed part is evaluated only when the check fails, and then p holds a value.
      EXPECT_FALSE(p) << p->address();
      // Rows that must not parse hold null for user and password too, which can't be compared with
      // a std::string.
      continue;
    }
    ASSERT_TRUE(p);
    EXPECT_EQ(p->address(), c.address);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->password, c.password);
  }
}

TEST(Proxy, NoProxyMatching) {
  struct Case {
    const char* list;
    const char* host;
    bool direct;
  };
  // Leading dots and letter case don't count, and an entry covers the domain itself and its
  // subdomains. The match must begin at a dot: "badexample.com" ends in "example.com" but is
  // another domain. Empty entries match nothing.
  const Case cases[] = {
      {".example.com", "example.com", true},
      {".example.com", "models.example.com", true},
      {"..Example.COM", "a.b.example.com", true},
      {".example.com", "badexample.com", false},
      {"example.com", "notexample.com", false},
      {" other , example.com ", "example.com", true},
      {",,", "example.com", false},
      {"*", "anything", true},
      {"127.0.0.1", "127.0.0.1", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.direct) << c.list << " / " << c.host;
}

TEST(Proxy, ChoosesByVariables) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    const char* url;
    const char* chosen;  // nullptr: direct
  };
  const Case cases[] = {
      {"https uses HTTPS_PROXY", {{"HTTPS_PROXY", "a:1"}, {"HTTP_PROXY", "b:2"}},
       "https://m.example/x", "http://a:1"},
      {"http uses HTTP_PROXY", {{"HTTPS_PROXY", "a:1"}, {"HTTP_PROXY", "b:2"}},
       "http://m.example/x", "http://b:2"},
      {"lower case", {{"https_proxy", "socks5://c"}}, "https://m.example/x", "socks5://c:1080"},
      {"upper case first", {{"HTTPS_PROXY", "a:1"}, {"https_proxy", "c:3"}},
       "https://m.example/x", "http://a:1"},
      {"blank counts as absent", {{"HTTPS_PROXY", "  "}, {"https_proxy", "c:3"}},
       "https://m.example/x", "http://c:3"},
      {"ALL_PROXY last", {{"ALL_PROXY", "socks4://d"}}, "https://m.example/x", "socks4://d:1080"},
      {"all_proxy", {{"all_proxy", "d:4"}}, "http://m.example/x", "http://d:4"},
      {"NO_PROXY", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", ".example"}}, "https://m.example:8443/x",
       nullptr},
      {"no_proxy", {{"HTTPS_PROXY", "a:1"}, {"no_proxy", "m.example"}}, "https://M.Example/x",
       nullptr},
      {"NO_PROXY elsewhere", {{"HTTPS_PROXY", "a:1"}, {"NO_PROXY", "other"}},
       "https://m.example/x", "http://a:1"},
      {"unparsable means direct", {{"HTTPS_PROXY", "gopher://a"}, {"ALL_PROXY", "b:2"}},
       "https://m.example/x", nullptr},
      {"nothing", {}, "https://m.example/x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Looks in the row's map instead of the process environment; an absent name gives nullopt,
    // which differs from a blank value.
    EnvLookup env = [&](const std::string& n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::optional<Proxy> p = choose_proxy(c.url, env);
    if (c.chosen) {
      ASSERT_TRUE(p);
      EXPECT_EQ(p->address(), c.chosen);
    } else {
      EXPECT_FALSE(p);
    }
  }
}

TEST(Pauses, DoubleUpToThirty) {
  std::vector<double> pauses;
  double p = 2;
  for (int i = 0; i < 7; ++i) {
    // Stored before the next one is derived, so the list starts at 2; 16 would double to 32 and is
    // held at 30.
    pauses.push_back(p);
    p = next_pause(p);
  }
  EXPECT_EQ(pauses, (std::vector<double>{2, 4, 8, 16, 30, 30, 30}));
}

TEST(ProgressSink, SmoothsSpeedAndLimitsReports) {
  DownloadRequest r{"m", "http://127.0.0.1:1/x", "/nonexistent/m.part", "/nonexistent/m", "", 10'000'000};
  DownloadStatus status(r);
  auto t0 = std::chrono::steady_clock::time_point{};
  auto now = t0;
  std::vector<StatusSnapshot> reports;
  // The last argument is the sink's clock. It reads `now` by reference, so each assignment below
  // moves time on without sleeping.
  ProgressSink sink(status, [&](const StatusSnapshot& s, DownloadFlags&) { reports.push_back(s); },
                    [&] { return now; });
  using std::chrono::milliseconds;
  now = t0 + milliseconds(10);
  sink(1000, Phase::transferring);  // reported: the first
  now = t0 + milliseconds(50);
  sink(2000, Phase::transferring);  // within 100 ms: not reported
  now = t0 + milliseconds(1000);
  sink(1'000'000, Phase::transferring);  // first speed sample: 1,000,000 B/s
  now = t0 + milliseconds(3000);
  sink(5'000'000, Phase::transferring);  // rate 2,000,000 B/s
  now = t0 + milliseconds(3010);
  sink(10'000'000, Phase::checking);  // checking is always reported
  // Five calls make four reports, since the second is dropped; from there on a report's index is
  // one less than its call's.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].done, 1000u);
  EXPECT_EQ(reports[1].speed, 1'000'000.0);
  // The new rate is (5,000,000 - 1,000,000) bytes over 2 s. It counts for 30 % and the old speed
  // for 70 %, which gives 1,300,000 B/s.
  EXPECT_DOUBLE_EQ(reports[2].speed, 0.7 * 1'000'000 + 0.3 * 2'000'000);
  EXPECT_EQ(reports[3].state, DownloadState::checking);
  EXPECT_EQ(progress_text(reports[2]), "downloading m: 5 of 10 MB");
}

TEST(CliReporter, CountsFailuresInARowAndPausesAtFive) {
  std::ostringstream err;
  CliReporter reporter(err, false);
  DownloadFlags flags;
  StatusSnapshot failed;
  failed.name = "m";
  failed.state = DownloadState::failed;
  failed.will_retry = true;
  failed.error = DownloadError{"download.not_answering", "h:1", "503 Service Unavailable", true};
  // Differs from `failed` only in the retrying flag; the state is the same, so the state alone
  // can't tell a new failure.
  StatusSnapshot retrying = failed;
  retrying.retrying = true;
  StatusSnapshot downloading;
  downloading.state = DownloadState::downloading;

  for (int i = 0; i < 4; ++i) {
    reporter(failed, flags);
    reporter(retrying, flags);  // the next attempt starting is not another failure
  }
  EXPECT_EQ(reporter.failures_in_a_row(), 4);
  EXPECT_FALSE(flags.pause_requested);
  reporter(downloading, flags);
  EXPECT_EQ(reporter.failures_in_a_row(), 0);
  // The fifth failure asks for a pause and prints no line, so this round adds four lines to the
  // four from before.
  for (int i = 0; i < 5; ++i) reporter(failed, flags);
  EXPECT_TRUE(flags.pause_requested);
  std::string line = "h:1 isn't answering (503 Service Unavailable) (trying again)\n";
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += line;
  EXPECT_EQ(err.str(), expected);
}

TEST(CliReporter, DrawsTheProgressLineOnATerminal) {
  std::ostringstream err;
  CliReporter reporter(err, true);
  DownloadFlags flags;
  StatusSnapshot s;
  s.name = "parakeet-tdt-0.6b-v2";
  s.state = DownloadState::downloading;
  s.done = 312'999'999;
  s.total = 624'480'196;
  reporter(s, flags);
  std::string text = "downloading parakeet-tdt-0.6b-v2: 312 of 624 MB";
  // The carriage return goes back to the line's start, and spaces fill it to 79 columns so that a
  // shorter text covers a longer one. Here the text has 47 characters and 32 spaces follow.
  // Megabytes are cut, not rounded: 312,999,999 bytes show as 312.
  EXPECT_EQ(err.str(), "\r" + text + std::string(79 - text.size(), ' '));
}

}  // namespace
}  // namespace zelvor
