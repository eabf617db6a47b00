#include "run/archive_names.h"

#include <array>

#include "common/helpers.h"

namespace run {
namespace {

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int number(std::string_view text) {
  int n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

int days_in(int year, int month) {
  constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// "yyyymmdd_hhmm" naming a real day and minute.
bool valid_stamp(std::string_view s) {
  if (s.size() != 13 || s[8] != '_' || !digits(s.substr(0, 8)) || !digits(s.substr(9)))
    return false;
  const int year = number(s.substr(0, 4)), month = number(s.substr(4, 2));
  const int day = number(s.substr(6, 2)), hour = number(s.substr(9, 2));
  const int minute = number(s.substr(11, 2));
  return year >= 1980 && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in(year, month) && hour <= 23 && minute <= 59;
}

}  // namespace

std::optional<ArchiveName> parse_archive_name(std::string_view name) {
  constexpr std::string_view kEnd = ".ZIP";
  if (!name.ends_with(kEnd)) return std::nullopt;
  name.remove_suffix(kEnd.size());
  struct Prefix {
    std::string_view text;
    Series series;
  };
  constexpr std::array<Prefix, 3> kSides{{{"FV_ZAM_", Series::OrderDocuments},
                                          {"POJEMNIK_", Series::Containers},
                                          {"NORMY_", Series::SharedTables}}};
  ArchiveName out;
  std::string_view stamp;
  if (name.starts_with("VV") || name.starts_with("FF")) {
    const std::string_view month = name.substr(2, 4);
    if (name.size() < 7 || !digits(month) || name[6] != '_' || number(month.substr(2)) < 1 ||
        number(month.substr(2)) > 12)
      return std::nullopt;
    out.month = std::string(month);
    stamp = name.substr(7);
  } else {
    const Prefix* found = nullptr;
    for (const Prefix& p : kSides)
      if (name.starts_with(p.text)) found = &p;
    if (!found) return std::nullopt;
    out.series = found->series;
    stamp = name.substr(found->text.size());
  }
  if (!valid_stamp(stamp)) return std::nullopt;
  out.stamp = std::string(stamp);
  return out;
}

std::vector<std::string> tonight_archives(const common::RunVars& v) {
  std::vector<std::string> names;
  for (const std::string* name : {&v.PLIK_ZIP, &v.PLIK_ZAM, &v.PLIK_POJ, &v.PLIK_NOR}) {
    if (common::is_empty_text(*name) || v.failed_archives.count(*name)) continue;
    names.push_back(*name);
  }
  return names;
}

std::uint64_t tonight_archive_bytes(platform::Files& files, const common::RunVars& v) {
  std::uint64_t bytes = 0;
  for (const std::string& name : tonight_archives(v)) {
    platform::FileInfo info;
    if (!files.info(name, info)) bytes += info.size;
  }
  return bytes;
}

}  // namespace run
