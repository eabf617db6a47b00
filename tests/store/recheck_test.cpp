// The re-check's turn: which old copies are read back tonight, in what order, within what
// budget, and what the listing of the backup folder tells of the copies the rotation knew.
#include "store/recheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using store::CopyChecked;
using store::CopyOnDisk;
using store::RecheckState;

TEST(RecheckTurn, FailedFirstThenNeverCheckedThenLongestAgoUpToTheBudget) {
  // Copies of 100 bytes, NORMY of 250.
  const auto copy = [](const std::string& stamp, const char* series = "VV2411_") {
    return CopyOnDisk{std::string(series) + stamp + ".ZIP",
                      std::string(series) == "NORMY_" ? 250u : 100u};
  };
  const std::vector<CopyOnDisk> copies{copy("20241205_0915"), copy("20241201_0915"),
                                       copy("20241203_0915"), copy("20241204_0915"),
                                       copy("20241202_0915", "NORMY_")};
  RecheckState state;
  state.night = 9;
  state.copies["VV2411_20241201_0915.ZIP"] = {7, "", true};
  state.copies["VV2411_20241203_0915.ZIP"] = {5, "", true};
  state.copies["VV2411_20241204_0915.ZIP"] = {5, "", true};
  struct Case {
    RecheckState state;
    std::uint64_t budget;
    std::vector<std::string> want;
    const char* what;
  };
  const RecheckState none;
  RecheckState bad = state;
  bad.copies["VV2411_20241201_0915.ZIP"].good = false;
  const Case cases[] = {
      {state, 350,
       {"NORMY_20241202_0915.ZIP", "VV2411_20241205_0915.ZIP"},
       "never checked first, the oldest stamp first"},
      {state, 450,
       {"NORMY_20241202_0915.ZIP", "VV2411_20241205_0915.ZIP", "VV2411_20241203_0915.ZIP"},
       "then checked longest ago, the older stamp first in a night"},
      {state, 10, {"NORMY_20241202_0915.ZIP"}, "at least one copy, whatever its size"},
      {state, 0, {"NORMY_20241202_0915.ZIP"}, "a budget of nothing: one copy"},
      {state, 300, {"NORMY_20241202_0915.ZIP"}, "the turn stops at the first that does not fit"},
      {state, 10000,
       {"NORMY_20241202_0915.ZIP", "VV2411_20241205_0915.ZIP", "VV2411_20241203_0915.ZIP",
        "VV2411_20241204_0915.ZIP", "VV2411_20241201_0915.ZIP"},
       "all of them"},
      {bad, 250,
       {"VV2411_20241201_0915.ZIP", "NORMY_20241202_0915.ZIP"},
       "a copy that failed comes first and beside the budget"},
      {none, 100, {"VV2411_20241201_0915.ZIP"}, "no state: the oldest stamp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, store::copies_to_recheck(c.state, copies, c.budget));
  }
}

// The listing against the state: a copy that stands stays known, one under whose name
// something else stands fails tonight, one that is gone is named when it was ever read back
// and forgotten, a link is passed over and named once, tonight's copies count as checked
// tonight and are not read back.
TEST(RecheckTurn, TheListingAgainstWhatTheRotationKnew) {
  RecheckState state;
  state.night = 4;
  state.copies["VV2411_20241201_0915.ZIP"] = {2, "20241202", true};   // stands
  state.copies["VV2411_20241202_0915.ZIP"] = {3, "20241203", true};   // a folder now
  state.copies["VV2411_20241203_0915.ZIP"] = {4, "20241204", true};   // gone
  state.copies["NORMY_20241201_0915.ZIP"] = {0, "", false};           // failed, never read
  state.copies["NORMY_20241202_0915.ZIP"] = {1, "20241201", true};    // a link now
  store::CopyListing listing;
  listing.plain = {{"VV2411_20241201_0915.ZIP", 10}, {"VV2411_20241205_0915.ZIP", 20}};
  listing.links = {"NORMY_20241202_0915.ZIP", "POJEMNIK_20241201_0915.ZIP"};
  listing.taken = {"VV2411_20241202_0915.ZIP", "NORMY_20241202_0915.ZIP"};
  const store::RecheckPlan plan =
      store::plan_recheck(state, listing, {"VV2411_20241205_0915.ZIP"}, "20241205", 1000);
  EXPECT_EQ(std::vector<std::string>{"POJEMNIK_20241201_0915.ZIP"}, plan.links);
  EXPECT_EQ((std::vector<store::MissingCopy>{{"NORMY_20241202_0915.ZIP", false, ""},
                                             {"VV2411_20241202_0915.ZIP", false, ""},
                                             {"VV2411_20241203_0915.ZIP", true, "20241204"}}),
            plan.missing);
  EXPECT_EQ(std::vector<CopyOnDisk>{listing.plain[0]}, plan.old);
  EXPECT_EQ(std::vector<std::string>{"VV2411_20241201_0915.ZIP"}, plan.read);
  RecheckState after;
  after.night = 5;
  after.copies["VV2411_20241201_0915.ZIP"] = {2, "20241202", true};
  after.copies["VV2411_20241202_0915.ZIP"] = {5, "20241205", false};
  after.copies["NORMY_20241202_0915.ZIP"] = {5, "20241205", false};
  after.copies["VV2411_20241205_0915.ZIP"] = {5, "20241205", true};
  EXPECT_EQ(after, plan.state);
}

}  // namespace
