// Retention's plan for a folder: what goes, what stays and why, series by series.
#include "store/retention.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/nightly_names.h"

namespace {

using testing_support::nightly;
using Names = std::vector<std::string>;

Names operator+(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RetentionPlan, TableOfCases) {
  struct Case {
    const char* what;
    Names names;
    common::Retention keys;
    Names tonight;
    Names removed;
  };
  const Names ten_in_march = nightly("NORMY", 2024, 3, 1, 10);  // 1..10 March
  const Case cases[] = {
      {"off: nothing removed", ten_in_march, {0, 24}, {"NORMY_20240310_2100.ZIP"}, {}},
      {"the newest keep stay", ten_in_march, {7, 24}, {"NORMY_20240310_2100.ZIP"},
       {"NORMY_20240301_2100.ZIP", "NORMY_20240302_2100.ZIP", "NORMY_20240303_2100.ZIP"}},
      {"never fewer than three, whatever the keys", ten_in_march, {1, 0},
       {"NORMY_20240310_2100.ZIP"},
       Names(ten_in_march.begin(), ten_in_march.begin() + 7)},
      {"tonight's archive not in the folder: nothing", ten_in_march, {1, 0},
       {"NORMY_20240311_2100.ZIP"}, {}},
      {"no archive tonight: nothing", ten_in_march, {1, 0}, {}, {}},
      {"another series' archive tonight prunes only that series",
       ten_in_march + nightly("POJEMNIK", 2024, 3, 1, 4), {1, 0},
       {"POJEMNIK_20240304_2100.ZIP"}, {"POJEMNIK_20240301_2100.ZIP"}},
      {"VV and FF are series of their own",
       nightly("FF2402", 2024, 3, 1, 5) + nightly("VV2402", 2024, 3, 1, 5), {1, 0},
       {"VV2402_20240305_2100.ZIP"}, {"VV2402_20240301_2100.ZIP", "VV2402_20240302_2100.ZIP"}},
      {"the newest of each of the last months",
       nightly("NORMY", 2024, 1, 30, 5) + nightly("NORMY", 2024, 3, 30, 5), {1, 2},
       {"NORMY_20240403_2100.ZIP"},
       // kept: the newest three, the newest of April and of March; the rest of March,
       // February and January (not among the last two months) go
       {"NORMY_20240130_2100.ZIP", "NORMY_20240131_2100.ZIP", "NORMY_20240201_2100.ZIP",
        "NORMY_20240202_2100.ZIP", "NORMY_20240203_2100.ZIP", "NORMY_20240330_2100.ZIP"}},
      {"a month without archives is not one of the last months",
       nightly("NORMY", 2024, 1, 31, 1) + nightly("NORMY", 2024, 2, 28, 1) +
           nightly("NORMY", 2024, 4, 1, 4),
       {1, 3}, {"NORMY_20240404_2100.ZIP"}, {"NORMY_20240401_2100.ZIP"}},
      {"the main archive's month is the month in its name",
       // November's books backed up into December, then December's
       nightly("VV2411", 2024, 11, 28, 6) + nightly("VV2412", 2024, 12, 4, 4), {1, 2},
       {"VV2412_20241207_2100.ZIP"},
       {"VV2411_20241128_2100.ZIP", "VV2411_20241129_2100.ZIP", "VV2411_20241130_2100.ZIP",
        "VV2411_20241201_2100.ZIP", "VV2411_20241202_2100.ZIP", "VV2412_20241204_2100.ZIP"}},
      {"archives stamped later than tonight's hold no place",
       nightly("NORMY", 2099, 1, 1, 3) + nightly("NORMY", 2024, 3, 1, 5), {1, 0},
       {"NORMY_20240305_2100.ZIP"}, {"NORMY_20240301_2100.ZIP", "NORMY_20240302_2100.ZIP"}},
      {"names that only look like ours stay",
       Names{"NORMY_20240301_2100.zip", "NORMY_20240229_2100.ZIP.$$$", "NORMY_20240230_2100.ZIP",
             "XNORMY_20240301_2100.ZIP", "NORMY_20240301_2100.ZIP.old"} +
           nightly("NORMY", 2024, 3, 2, 3),
       {1, 0}, {"NORMY_20240304_2100.ZIP"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.removed, store::plan_removals(c.names, c.keys, c.tonight, {}).remove);
  }
}

// What the run knows of each archive besides its name: the nights that were suspect, the
// copies that failed their re-check, the copies that are ours, stamps after tonight, the
// days kept whatever the keys say.
TEST(RetentionPlan, WhatHoldsAnArchiveBesidesItsName) {
  const Names march = nightly("NORMY", 2024, 3, 1, 10);  // 1..10 March, 21:00
  const auto day = [&](int d) { return march[static_cast<std::size_t>(d - 1)]; };
  const auto days = [&](std::initializer_list<int> ds) {
    Names out;
    for (int d : ds) out.push_back(day(d));
    return out;
  };
  const auto set_of = [](const Names& n) { return std::set<std::string>(n.begin(), n.end()); };
  const Names tonight{day(10)};
  struct Case {
    const char* what;
    Names names;
    store::FolderFacts facts;
    Names removed;
    Names future = {};
    Names not_ours = {};
  };
  store::FolderFacts suspect_8_9;
  suspect_8_9.suspect = set_of(days({8, 9}));
  store::FolderFacts suspect_tonight;
  suspect_tonight.suspect = set_of(days({8, 9, 10}));
  suspect_tonight.hold_before = "202403082100";
  store::FolderFacts after_a_long_attack;  // suspect since the 3rd, and still
  after_a_long_attack.suspect = set_of(days({3, 4, 5, 6, 7, 8, 9, 10}));
  after_a_long_attack.hold_before = "202403032100";
  store::FolderFacts floor;
  floor.keep_days = 5;
  store::FolderFacts failed;
  failed.failed = set_of(days({2, 8}));
  store::FolderFacts unknown;
  unknown.unknown_before = "202403042100";
  store::FolderFacts two_offices;  // ours: the even days; the odd ones are another office's
  two_offices.ours = set_of(days({2, 4, 6, 8, 10}));
  const Case cases[] = {
      {"suspect nights do not count: the three newest sound ones stay", march, suspect_8_9,
       days({1, 2, 3, 4, 5, 8, 9})},
      {"tonight suspect: nothing from before the first suspect night goes", march,
       suspect_tonight, days({8, 9})},
      {"a long attack: still the sound ones before it stay", march, after_a_long_attack,
       days({3, 4, 5, 6, 7, 8, 9})},
      {"less than keep_days days before tonight stays; exactly that many does not", march,
       floor, days({1, 2, 3, 4, 5})},
      {"a copy that failed its re-check stays and counts for nothing", march, failed,
       days({1, 3, 4, 5, 6})},
      {"archives of nights the records lost stay", march, unknown, days({4, 5, 6, 7})},
      {"another office's copies neither go nor count", march, two_offices, days({2, 4}), {},
       days({1, 3, 5, 7, 9})},
      {"stamped after tonight: stays, counts for nothing, and is named",
       march + Names{"NORMY_20990101_2100.ZIP", "NORMY_20240310_2101.ZIP"}, {},
       days({1, 2, 3, 4, 5, 6, 7}), {"NORMY_20240310_2101.ZIP", "NORMY_20990101_2100.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const store::RemovalPlan plan = store::plan_removals(c.names, {1, 0}, tonight, c.facts);
    EXPECT_EQ(c.removed, plan.remove);
    EXPECT_EQ(c.future, plan.future);
    EXPECT_EQ(c.not_ours, plan.not_ours);
  }
}

// The newest archive of a month is the newest of its sound nights.
TEST(RetentionPlan, TheNewestOfAMonthIsTheNewestSoundOne) {
  const Names names = nightly("NORMY", 2024, 11, 25, 9);  // 25 November .. 3 December
  store::FolderFacts facts;
  facts.suspect = {"NORMY_20241130_2100.ZIP", "NORMY_20241129_2100.ZIP"};
  // keep 3 (the newest sound: 1, 2, 3 December) and the newest of 2 months by stamp:
  // December's is tonight's, November's the 28th
  const store::RemovalPlan plan =
      store::plan_removals(names, {1, 2}, {"NORMY_20241203_2100.ZIP"}, facts);
  EXPECT_EQ((Names{"NORMY_20241125_2100.ZIP", "NORMY_20241126_2100.ZIP",
                   "NORMY_20241127_2100.ZIP", "NORMY_20241129_2100.ZIP",
                   "NORMY_20241130_2100.ZIP"}),
            plan.remove);
}

// Every archive of a pruned series that stays says why, with every rule that holds it.
TEST(RetentionPlan, EachKeptArchiveSaysWhy) {
  const Names march = nightly("NORMY", 2024, 3, 1, 10);  // 1..10 March, 21:00
  const auto day = [&](int d) { return march[static_cast<std::size_t>(d - 1)]; };
  struct Case {
    const char* what;
    Names names;
    common::Retention keys;
    Names tonight;
    store::FolderFacts facts;
    std::vector<store::Kept> kept;
  };
  store::FolderFacts two_days;
  two_days.keep_days = 2;
  store::FolderFacts attacked;  // tonight suspect since the 8th; older facts besides
  attacked.suspect = {day(8), day(9), day(10)};
  attacked.hold_before = "202403082100";
  attacked.failed = {day(5)};
  attacked.unknown_before = "202403022100";
  const Names december = nightly("VV2411", 2024, 12, 1, 3);  // November's books
  const Case cases[] = {
      {"by the keys and the days", march + Names{"NORMY_20990101_2100.ZIP"}, {1, 1}, {day(10)},
       two_days,
       {{day(8), {"newest 3"}},
        {day(9), {"within 2 days", "newest 3"}},
        {day(10), {"tonight", "within 2 days", "newest 3", "newest of month 2024-03"}},
        {"NORMY_20990101_2100.ZIP", {"stamped after tonight"}}}},
      {"by what is known of the nights and copies", march, {1, 0}, {day(10)}, attacked,
       {{day(1), {"records lost", "held through suspect nights"}},
        {day(2), {"held through suspect nights"}},
        {day(3), {"held through suspect nights"}},
        {day(4), {"held through suspect nights", "newest 3"}},
        {day(5), {"failed re-check", "held through suspect nights"}},
        {day(6), {"held through suspect nights", "newest 3"}},
        {day(7), {"held through suspect nights", "newest 3"}},
        {day(10), {"tonight"}}}},
      {"the main archive's month is the month in its name", december, {5, 2}, {december[2]},
       {},
       {{december[0], {"newest 5"}},
        {december[1], {"newest 5"}},
        {december[2], {"tonight", "newest 5", "newest of month 2024-11"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const store::RemovalPlan plan = store::plan_removals(c.names, c.keys, c.tonight, c.facts);
    EXPECT_EQ(c.kept, plan.kept);
    // Every archive of the series is either kept or removed, never both.
    EXPECT_EQ(c.names.size(), plan.kept.size() + plan.remove.size());
  }
}

}  // namespace
