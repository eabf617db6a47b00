#include "delivery/tries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp852.h"
#include "support.h"
#include "support/scoped_env.h"
#include "support/screen_text.h"

namespace {

using delivery::SizeRule;
using delivery::TryOutcome;
using delivery_test::Fixture;
using testing_support::ScopedEnv;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(SizeRule, GrowsWithTheBytesAboveAFloor) {
  struct Case {
    const char* what;
    SizeRule rule;
    std::uint64_t bytes;
    int seconds;
  } cases[] = {
      {"nothing sent: the floor", {}, 0, 1800},
      {"a byte: a whole minute more", {}, 1, 1860},
      {"a minute at 0.5 Mbit/s", {}, 62'500 * 60, 1860},
      {"a byte past it", {}, 62'500 * 60 + 1, 1920},
      // 300 MiB: 40 minutes at 1 Mbit/s, 84 at 0.5 Mbit/s.
      {"300 MiB", {}, 300 * kMiB, 114 * 60},
      // 500 MiB: about 70 minutes at 1 Mbit/s, 140 at 0.5 Mbit/s.
      {"500 MiB", {}, 500 * kMiB, 170 * 60},
      {"a terabyte: a week at most", {}, 1ull << 40, 7 * 24 * 3600},
      {"the test hook's rule, by the second", {3, 20'000, 1}, 400'000, 23},
      {"the test hook's rule, a byte over", {3, 20'000, 1}, 400'001, 24},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.seconds, delivery::size_rule_seconds(c.rule, c.bytes)) << c.what;
  // What the rule is for: 500 MiB at 1 Mbit/s finishes within it.
  EXPECT_GT(delivery::size_rule_seconds({}, 500 * kMiB), 500 * kMiB / 125'000);
}

TEST(SizeRule, TheTestHooksText) {
  struct Case {
    const char* text;
    std::optional<SizeRule> rule;
  } cases[] = {
      {"3,20000", SizeRule{3, 20'000, 1}},
      {"1800,62500", SizeRule{1800, 62'500, 1}},
      {"", std::nullopt},
      {"3", std::nullopt},
      {"0,20000", std::nullopt},
      {"3,0", std::nullopt},
      {" 3,20000", std::nullopt},
      {"3,20000,1", std::nullopt},
      {"3.5,20000", std::nullopt},
      {"604801,1", std::nullopt},  // a floor past a week
  };
  for (const Case& c : cases) EXPECT_EQ(c.rule, delivery::size_rule_of(c.text)) << c.text;
}

// A fixed limit (the variable first, then the settings file) replaces the rule; the test
// hook changes the rule's numbers only.
TEST(CommandLimit, AFixedLimitReplacesTheSizeRule) {
  struct Case {
    const char* what;
    std::optional<std::string> seconds_env, rule_env;
    int ini_seconds;
    int limit;
  } cases[] = {
      {"the rule", std::nullopt, std::nullopt, 0, 1800 + 60},
      {"the settings file", std::nullopt, std::nullopt, 90, 90},
      {"the variable wins", "7", std::nullopt, 90, 7},
      {"a bad variable", "7s", std::nullopt, 90, 90},
      {"the hook's rule", std::nullopt, "3,20000", 0, 3 + 5},
      {"a bad hook: the default rule", std::nullopt, "3", 0, 1800 + 60},
      {"a fixed limit beats the hook", std::nullopt, "3,20000", 90, 90},
  };
  for (const Case& c : cases) {
    const ScopedEnv seconds("ZIPKOPIA_COMMAND_SECONDS", c.seconds_env);
    const ScopedEnv rule("ZIPKOPIA_COMMAND_RULE", c.rule_env);
    common::SettingsFile ini;
    ini.command_seconds = c.ini_seconds;
    EXPECT_EQ(c.limit, delivery::command_limit_for(ini, 100'000)) << c.what;
  }
}

TEST(CommandLimit, TextForTheLog) {
  const std::pair<int, const char*> cases[] = {{1800, "30 minutes"},
                                               {60, "1 minute"},
                                               {1, "1 second"},
                                               {45, "45 seconds"},
                                               {125, "2 minutes 5 seconds"},
                                               {61, "1 minute 1 second"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(text, delivery::limit_text(seconds));
}

struct TriesFixture : Fixture {
  // Runs with_tries over the outcomes given, one per try; answers the tries made.
  std::vector<int> run(const std::vector<TryOutcome>& outcomes,
                       TryOutcome* last = nullptr) {
    std::vector<int> made;
    const TryOutcome got = delivery::with_tries(
        sys, term, delivery::night_tries(v), {"mail X.ZIP to anna: ", "smtp s:587", 1860},
        [&](const delivery::Try& t) {
          made.push_back(t.number);
          EXPECT_EQ(v.refused_destinations.count("smtp s:587") ? 1 : v.ini.tries, t.of);
          EXPECT_EQ(1860, t.limit_seconds);
          const TryOutcome outcome = outcomes.at(made.size() - 1);
          if (outcome == TryOutcome::Done) {
            v.run.note("mail X.ZIP to anna: " + t.label() + "sent");
            return outcome;
          }
          return t.failed(v.run, "mail X.ZIP to anna: " + t.label() + "failed", outcome);
        });
    if (last) *last = got;
    return made;
  }
};

class Tries : public ::testing::Test, public TriesFixture {};

// Without a terminal the waits are plain sleeps, in order, the last one repeating; the
// tries stop at the first that is done or gives up; the last try's outcome is the answer
// and decides whether the run has a problem.
TEST_F(Tries, CountedWaitedAndTheLastOutcomeWins) {
  using O = TryOutcome;
  struct Case {
    const char* what;
    int tries;
    std::vector<int> waits;
    std::vector<O> outcomes;
    std::vector<int> made;
    std::vector<long long> sleeps;
    O last;
    bool problem;
  } cases[] = {
      {"done at once", 3, {60, 300}, {O::Done}, {1}, {}, O::Done, false},
      {"done on try 2", 3, {60, 300}, {O::Again, O::Done}, {1, 2}, {60'000}, O::Done, false},
      {"every try fails", 3, {60, 300}, {O::Again, O::Again, O::Again}, {1, 2, 3},
       {60'000, 300'000}, O::Again, true},
      {"the last wait repeats", 5, {1, 2}, {O::Again, O::Again, O::Again, O::Again, O::Done},
       {1, 2, 3, 4, 5}, {1000, 2000, 2000, 2000}, O::Done, false},
      {"a wait of 0", 2, {0}, {O::Again, O::Done}, {1, 2}, {}, O::Done, false},
      {"given up on try 1", 3, {60}, {O::GiveUp}, {1}, {}, O::GiveUp, true},
      {"one try in all", 1, {60}, {O::Again}, {1}, {}, O::Again, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TriesFixture f;
    f.scripted.console.set_interactive(false);
    f.v.ini.tries = c.tries;
    f.v.ini.retry_seconds = c.waits;
    O last{};
    EXPECT_EQ(c.made, f.run(c.outcomes, &last));
    EXPECT_EQ(c.last, last);
    EXPECT_EQ(c.sleeps, f.scripted.clock.sleeps());
    EXPECT_EQ(c.problem, f.run_log.incomplete());
  }
}

TEST_F(Tries, EachTryAndWaitIsLogged) {
  scripted.console.set_interactive(false);
  v.ini.retry_seconds = {60, 90};
  run({TryOutcome::Again, TryOutcome::Again, TryOutcome::Done});
  EXPECT_EQ((std::vector<std::string>{
                "mail X.ZIP to anna: try 1 of 3: time limit 31 minutes",
                "mail X.ZIP to anna: try 1 of 3: failed",
                "mail X.ZIP to anna: waiting 1 minute before try 2 of 3",
                "mail X.ZIP to anna: try 2 of 3: time limit 31 minutes",
                "mail X.ZIP to anna: try 2 of 3: failed",
                "mail X.ZIP to anna: waiting 1 minute 30 seconds before try 3 of 3",
                "mail X.ZIP to anna: try 3 of 3: time limit 31 minutes",
                "mail X.ZIP to anna: try 3 of 3: sent"}),
            logged());
  EXPECT_TRUE(scripted.console.transcript_lines().empty()) << "no screen line without a terminal";
}

// On a terminal the wait is a line of the screen counting down; keys other than Esc do
// not end it.
TEST_F(Tries, OnATerminalTheWaitCountsDownOnTheScreen) {
  v.ini.retry_seconds = {3};
  scripted.console.type('x', 500);
  std::vector<std::string> rows;
  scripted.console.on_wait = [&](const platform::ScreenImage& screen) {
    rows.push_back(testing_support::row_chars(screen, term.cursor().first, 0, 39));
  };
  const long long start = scripted.clock.steady_ms();
  run({TryOutcome::Again, TryOutcome::Done});
  EXPECT_EQ(3000, scripted.clock.steady_ms() - start);
  EXPECT_TRUE(scripted.clock.sleeps().empty());
  const auto shown = [](int seconds) {
    return platform::cp852("Próba 2 z 3 za 0:0" + std::to_string(seconds) +
                           "  (Esc - rezygnacja)");
  };
  // 3 s at first; the key at 0.5 s ends that wait step only, and 2.5 s left still show 3.
  const std::vector<std::string> want = {shown(3), shown(3), shown(2), shown(1)};
  EXPECT_EQ(want, rows);
  EXPECT_FALSE(run_log.incomplete());
}

// A destination that refused every try of a delivery tonight gets one try for each further
// delivery; a delivery with one try of another kind (a time limit, a passing trouble)
// does not count, a delivery to it that goes through gives the tries back, and other
// destinations keep theirs.
TEST(TriesPerDestination, ADestinationThatRefusedEveryTryGetsOneTryAfterwards) {
  using O = TryOutcome;
  struct Delivery {
    const char* destination;
    std::vector<O> outcomes;  // one per try made
  };
  struct Case {
    const char* what;
    std::vector<Delivery> deliveries;
    std::vector<std::size_t> tries;  // tries made per delivery
  };
  const Case cases[] = {
      {"refused every try: one try each after",
       {{"smtp s:587", {O::Refused, O::Refused, O::Refused}}, {"smtp s:587", {O::Refused}},
        {"smtp s:587", {O::Refused}}},
       {3, 1, 1}},
      {"one try met a time limit: the tries stay",
       {{"smtp s:587", {O::Refused, O::Again, O::Refused}},
        {"smtp s:587", {O::Refused, O::Refused, O::Refused}}},
       {3, 3}},
      {"another destination keeps its tries",
       {{"smtp s:587", {O::Refused, O::Refused, O::Refused}},
        {"ftp f", {O::Refused, O::Refused, O::Done}}},
       {3, 3}},
      {"a delivery that goes through gives the tries back",
       {{"smtp s:587", {O::Refused, O::Refused, O::Refused}}, {"smtp s:587", {O::Done}},
        {"smtp s:587", {O::Again, O::Done}}},
       {3, 1, 2}},
      {"the answer that ended the tries early is no refusal",
       {{"smtp s:587", {O::Refused, O::GiveUp}},
        {"smtp s:587", {O::Refused, O::Refused, O::Refused}}},
       {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TriesFixture f;
    f.scripted.console.set_interactive(false);
    f.v.ini.retry_seconds = {60, 300};
    std::vector<std::size_t> made;
    for (const Delivery& d : c.deliveries) {
      std::size_t n = 0;
      delivery::with_tries(f.sys, f.term, delivery::night_tries(f.v),
                           {"mail X.ZIP to anna: ", d.destination, 60},
                           [&](const delivery::Try& t) {
                             const O outcome = d.outcomes.at(n++);
                             return outcome == O::Done ? outcome
                                                       : t.failed(f.v.run, "failed", outcome);
                           });
      made.push_back(n);
    }
    EXPECT_EQ(c.tries, made);
  }
  // The log says why a delivery gets one try.
  TriesFixture f;
  f.scripted.console.set_interactive(false);
  f.run({O::Refused, O::Refused, O::Refused});
  f.run({O::Refused});
  const std::vector<std::string> lines = f.logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "mail X.ZIP to anna: one try: smtp s:587 refused every try of a delivery "
                      "tonight"),
            lines.end());
  EXPECT_EQ("mail X.ZIP to anna: time limit 31 minutes", lines.at(lines.size() - 2));
  EXPECT_EQ("mail X.ZIP to anna: failed", lines.back());
  EXPECT_TRUE(f.run_log.incomplete());
}

// The countdown's line goes when its wait is over: none is left on the final screen.
TEST_F(Tries, TheCountdownLeavesNoLineOnTheScreen) {
  v.ini.retry_seconds = {2};
  run({TryOutcome::Again, TryOutcome::Again, TryOutcome::Again});
  for (int row = 0; row < platform::kRows; ++row)
    EXPECT_EQ(std::string::npos, term.row_text(row).find(platform::cp852("Próba"))) << row;
  bool counted = false;
  for (const std::string& line : scripted.console.transcript_lines())
    counted |= line.find("za 0:02") != std::string::npos;
  EXPECT_TRUE(counted) << "the countdown was shown while it ran";
}

TEST_F(Tries, EscDuringTheWaitGivesTheDeliveryUp) {
  v.ini.retry_seconds = {60};
  scripted.console.type(platform::key::kEsc, 1500);
  TryOutcome last{};
  EXPECT_EQ(std::vector<int>{1}, run({TryOutcome::Again, TryOutcome::Done}, &last));
  EXPECT_EQ(TryOutcome::Again, last);
  EXPECT_EQ(1500, scripted.clock.steady_ms());
  EXPECT_EQ("mail X.ZIP to anna: given up before try 2 of 3 (Esc during the wait)",
            logged().back());
  EXPECT_TRUE(run_log.incomplete());
}

}  // namespace
