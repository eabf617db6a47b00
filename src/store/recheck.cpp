/*
 * Plans a night's re-check of the backup folder's copies. plan_recheck counts the night and
 * reconciles the stored state with the folder listing: it keeps standing copies, fails those
 * something else now stands under and drops vanished ones. It then marks tonight's copies as
 * checked and hands the remaining old copies to copies_to_recheck, which orders them and cuts the
 * list at the byte budget.
 */
#include "store/recheck.h"

#include <algorithm>

#include "store/archive_name.h"

namespace store {

std::vector<std::string> copies_to_recheck(const RecheckState& state,
                                           const std::vector<CopyOnDisk>& copies,
                                           std::uint64_t budget) {
  std::vector<std::string> chosen;
  struct InTurn {
    long long night;  // -1: never checked
    std::string stamp;
    const CopyOnDisk* copy;
  };
  std::vector<InTurn> turn;
  for (const CopyOnDisk& c : copies) {
    const auto known = state.copies.find(c.name);
    // A copy whose last check failed is chosen ahead of the turn and costs none of the budget.
    if (known != state.copies.end() && !known->second.good) {
      chosen.push_back(c.name);
      continue;
    }
    const auto name = parse_archive_name(c.name);
    // Unknown copies take night -1, so they sort before every checked one; an unparsable name gets
    // an empty stamp and sorts first among its night.
    turn.push_back({known == state.copies.end() ? -1 : known->second.night,
                    name ? name->stamp : std::string(), &c});
  }
  std::sort(turn.begin(), turn.end(), [](const InTurn& a, const InTurn& b) {
    if (a.night != b.night) return a.night < b.night;
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.copy->name < b.copy->name;
  });
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < turn.size(); ++i) {
    const CopyOnDisk& c = *turn[i].copy;
    // With budget 100 and sizes 60, 30, 20 in turn order, 60 and 30 are taken and the turn stops
    // at 20 (110 > 100) without looking further.
    if (i > 0 && bytes + c.bytes > budget) break;  // the first goes whatever its size
    bytes += c.bytes;
    chosen.push_back(c.name);
  }
  return chosen;
}

RecheckPlan plan_recheck(RecheckState state, const CopyListing& listing,
                         const std::set<std::string>& tonight, const std::string& today,
                         std::uint64_t budget) {
  RecheckPlan plan;
  // Counted first, so copies failed or checked tonight carry the new night.
  ++state.night;
  for (const std::string& name : listing.links)
    if (!state.copies.count(name)) plan.links.push_back(name);
  std::set<std::string> standing;
  for (const CopyOnDisk& c : listing.plain) standing.insert(c.name);
  // What the state knew: a copy that stands stays; one under which something else stands
  // failed tonight; one that is gone is forgotten, named when it was ever read back.
  std::map<std::string, CopyChecked> known;
  for (auto& [name, checked] : state.copies) {
    if (standing.count(name)) {
      known.emplace(name, checked);
    } else if (listing.taken.count(name)) {
      plan.missing.push_back({name, false, ""});
      known.emplace(name, CopyChecked{state.night, today, false});
    } else if (checked.night > 0) {
      plan.missing.push_back({name, true, checked.date});
    }
  }
  state.copies = std::move(known);
  for (const CopyOnDisk& c : listing.plain) {
    if (tonight.count(c.name))
      state.copies[c.name] = {state.night, today, true};
    else
      plan.old.push_back(c);
  }
  plan.read = copies_to_recheck(state, plan.old, budget);
  plan.state = std::move(state);
  return plan;
}

}  // namespace store
