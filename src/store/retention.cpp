#include "store/retention.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include "store/archive_name.h"

namespace store {
namespace {

struct Archive {
  std::string name;
  ArchiveName parts;
};

// Why each archive of a series stays, by name; an archive not in it goes.
using Reasons = std::map<std::string, std::vector<std::string>>;

// Newest first: by stamp, then by name so that the order never depends on the listing.
bool newer(const Archive* a, const Archive* b) {
  if (a->parts.stamp != b->parts.stamp) return a->parts.stamp > b->parts.stamp;
  return a->name > b->name;
}

// Minutes since 1 March of year 0 of a stamp yyyymmddhhmm (a valid one: parse_archive_name
// let it through).
long long minutes_of(std::string_view stamp) {
  const auto n = [&](std::size_t at, std::size_t len) {
    return std::atoi(std::string(stamp.substr(at, len)).c_str());
  };
  int y = n(0, 4);
  const int m = n(4, 2);
  y -= m <= 2;
  const long long era_day = 365LL * y + y / 4 - y / 100 + y / 400;
  const long long day = era_day + (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + n(6, 2) - 1;
  return day * 24 * 60 + n(8, 2) * 60 + n(10, 2);
}

// "2024-11" of a month counted as year * 12 + month - 1.
std::string month_text(int month) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d", month / 12, month % 12 + 1);
  return text;
}

// Tonight as one series sees it: its archives of tonight and the newest stamp of them.
struct Tonight {
  const std::set<std::string>& names;
  std::string stamp;
  long long minutes = 0;
};

// Why an archive stays whatever is counted (nothing: it does not by these rules), and
// whether it is one of the archives that are counted.
std::vector<std::string> fixed_reasons(const Archive& a, const Tonight& tonight,
                                       const FolderFacts& facts, bool& counts) {
  const std::string& stamp = a.parts.stamp;
  const bool future = stamp > tonight.stamp;
  const bool unknown = stamp < facts.unknown_before;
  const bool failed = facts.failed.count(a.name) > 0;
  counts = !future && !unknown && !failed && !facts.suspect.count(a.name);
  std::vector<std::string> why;
  if (tonight.names.count(a.name)) why.emplace_back("tonight");
  if (future) why.emplace_back("stamped after tonight");
  if (unknown) why.emplace_back("records lost");
  if (failed) why.emplace_back("failed re-check");
  if (stamp < facts.hold_before) why.emplace_back("held through suspect nights");
  if (!future && tonight.minutes - minutes_of(stamp) < facts.keep_days * 24LL * 60)
    why.push_back("within " + std::to_string(facts.keep_days) + " days");
  return why;
}

// Adds the counted reasons: the newest `keep` of the counted archives (newest first) and
// the newest of each of the last `months` months that hold one.
void add_counted(const std::vector<const Archive*>& counted, const common::Retention& keys,
                 Reasons& why) {
  const std::size_t newest = static_cast<std::size_t>(std::max(keys.keep, kAlwaysKept));
  std::map<int, const Archive*, std::greater<>> newest_of_month;
  for (std::size_t i = 0; i < counted.size(); ++i) {
    if (i < newest) why[counted[i]->name].push_back("newest " + std::to_string(newest));
    newest_of_month.emplace(counted[i]->parts.month, counted[i]);  // the first is the newest
  }
  int months = 0;
  for (const auto& [month, archive] : newest_of_month) {
    if (months++ >= keys.months) break;
    why[archive->name].push_back("newest of month " + month_text(month));
  }
}

// Why each archive of one series that stays does; `future` gets the ones stamped after
// tonight.
Reasons reasons_of(std::vector<const Archive*> series, const common::Retention& keys,
                   const std::set<std::string>& tonight_names, const FolderFacts& facts,
                   std::vector<std::string>& future) {
  std::sort(series.begin(), series.end(), newer);
  Tonight tonight{tonight_names, {}, 0};
  for (const Archive* a : series)
    if (tonight_names.count(a->name)) tonight.stamp = std::max(tonight.stamp, a->parts.stamp);
  tonight.minutes = minutes_of(tonight.stamp);
  Reasons why;
  std::vector<const Archive*> counted;  // made on sound nights, as far as is known
  for (const Archive* a : series) {
    if (a->parts.stamp > tonight.stamp) future.push_back(a->name);
    bool counts = false;
    std::vector<std::string> fixed = fixed_reasons(*a, tonight, facts, counts);
    if (!fixed.empty()) why[a->name] = std::move(fixed);
    if (counts) counted.push_back(a);
  }
  add_counted(counted, keys, why);
  return why;
}

// The archives among `names` that retention may weigh; the others with archive names go
// to `not_ours`.
std::vector<Archive> ours_among(const std::vector<std::string>& names, const FolderFacts& facts,
                                std::vector<std::string>& not_ours) {
  std::vector<Archive> archives;
  for (const std::string& name : names) {
    std::optional<ArchiveName> parts = parse_archive_name(name);
    if (!parts) continue;
    if (facts.ours && !facts.ours->count(name))
      not_ours.push_back(name);  // another office's, or from before the records
    else
      archives.push_back({name, std::move(*parts)});
  }
  std::sort(not_ours.begin(), not_ours.end());
  return archives;
}

}  // namespace

RemovalPlan plan_removals(const std::vector<std::string>& names, const common::Retention& keys,
                          const std::vector<std::string>& tonight, const FolderFacts& facts) {
  RemovalPlan plan;
  const std::vector<Archive> archives = ours_among(names, facts, plan.not_ours);
  if (keys.keep <= 0) return plan;
  const std::set<std::string> whole_tonight(tonight.begin(), tonight.end());
  // A series is pruned only when tonight's archive of it stands in the folder.
  std::set<std::string> pruned;
  for (const Archive& a : archives)
    if (whole_tonight.count(a.name)) pruned.insert(a.parts.series);
  for (const std::string& series : pruned) {
    std::vector<const Archive*> of_series;
    for (const Archive& a : archives)
      if (a.parts.series == series) of_series.push_back(&a);
    Reasons why = reasons_of(of_series, keys, whole_tonight, facts, plan.future);
    for (const Archive* a : of_series) {
      const auto kept = why.find(a->name);
      if (kept == why.end())
        plan.remove.push_back(a->name);
      else
        plan.kept.push_back({a->name, std::move(kept->second)});
    }
  }
  std::sort(plan.remove.begin(), plan.remove.end());
  std::sort(plan.kept.begin(), plan.kept.end(),
            [](const Kept& a, const Kept& b) { return a.name < b.name; });
  std::sort(plan.future.begin(), plan.future.end());
  return plan;
}

}  // namespace store
