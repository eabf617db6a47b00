#include "run/archive_names.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/helpers.h"

namespace run {
namespace {

// "_yyyymmdd_hhmm.ZIP", the end every archive name shares.
constexpr std::size_t kStampLength = 18;
constexpr std::array<std::string_view, 3> kSideSeries{"FV_ZAM", "POJEMNIK", "NORMY"};

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "_yyyymmdd_hhmm.ZIP" with a real date and time: yyyymmddhhmm, else nothing.
std::optional<std::string> stamp_of(std::string_view end) {
  if (end.size() != kStampLength || end[0] != '_' || end[9] != '_' || !end.ends_with(".ZIP"))
    return std::nullopt;
  const std::string_view date = end.substr(1, 8);
  const std::string_view time = end.substr(10, 4);
  if (!all_digits(date) || !all_digits(time)) return std::nullopt;
  const int year = number(date.substr(0, 4));
  const int month = number(date.substr(4, 2));
  const int day = number(date.substr(6, 2));
  if (year < 1980 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
    return std::nullopt;
  if (number(time.substr(0, 2)) > 23 || number(time.substr(2, 2)) > 59) return std::nullopt;
  return std::string(date) + std::string(time);
}

// The year ending in two digits that lies nearest a stamp's year.
int year_near(int two_digits, int stamp_year) {
  int best = stamp_year / 100 * 100 + two_digits;
  for (int candidate : {best - 100, best + 100})
    if (std::abs(candidate - stamp_year) < std::abs(best - stamp_year)) best = candidate;
  return best;
}

}  // namespace

std::optional<ArchiveName> parse_archive_name(std::string_view name) {
  if (name.size() <= kStampLength) return std::nullopt;
  const std::string_view head = name.substr(0, name.size() - kStampLength);
  const std::optional<std::string> stamp = stamp_of(name.substr(head.size()));
  if (!stamp) return std::nullopt;
  const int stamp_year = number(std::string_view(*stamp).substr(0, 4));
  const int stamp_month = number(std::string_view(*stamp).substr(4, 2));
  for (std::string_view side : kSideSeries)
    if (head == side) return ArchiveName{std::string(side), stamp_year * 12 + stamp_month - 1, *stamp};
  // The main archive: VV or FF, then the month backed up as yymm.
  if (head.size() != 6 || !(head.starts_with("VV") || head.starts_with("FF")) ||
      !all_digits(head.substr(2)))
    return std::nullopt;
  const int month = number(head.substr(4, 2));
  if (month < 1 || month > 12) return std::nullopt;
  const int year = year_near(number(head.substr(2, 2)), stamp_year);
  return ArchiveName{std::string(head.substr(0, 2)), year * 12 + month - 1, *stamp};
}

std::vector<std::string> tonight_archives(const common::RunVars& v) {
  std::vector<std::string> names;
  for (const common::ArchiveRecord& a : v.run.record()->archives)
    if (!a.failed()) names.push_back(a.name);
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
