/*
 * Turns one run into gauges in the Prometheus text format and writes them as one whole file.
 * unix_seconds makes epoch seconds from a local stamp and its offset. metrics_text totals
 * tonight's archive bytes and the deliveries not done from the RunRecord, then writes nine gauges,
 * each labelled with the office. write_metrics reads the earlier file only when tonight's status
 * is not 0, so that last_success_of_metrics can carry the last success forward.
 */
#include "common/run_metrics.h"

#include <algorithm>

#include "common/file_read.h"
#include "common/helpers.h"
#include "platform/cp852.h"

namespace common {
namespace {

constexpr std::string_view kLastSuccess = "zipkopia_last_success_timestamp_seconds";
constexpr std::size_t kMaxPreviousBytes = 64 * 1024;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls last. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years, where plain division would round toward zero.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// A label value: backslash, double quote and line feed escaped, as the format asks.
std::string label_value(std::string_view cp852_text) {
  std::string out;
  for (char c : platform::utf8_of_cp852(cp852_text)) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

long long unix_seconds(const Stamp& t) {
  const platform::DateTime& l = t.local;
  // The offset is taken away to reach UTC: 02:00 local at +120 minutes gives 7200-7200 = 0 seconds
  // past midnight UTC.
  return days_from_civil(l.year, static_cast<unsigned>(l.month), static_cast<unsigned>(l.day)) *
             86400 +
         l.hour * 3600LL + l.minute * 60LL + l.second - t.utc_offset_minutes * 60LL;
}

std::string metrics_text(const RunMetrics& m, long long last_success) {
  std::uint64_t bytes = 0;
  std::size_t not_confirmed = 0;
  const RunRecord none;
  // A run with no record, such as a refused start, reports zero for every count.
  const RunRecord& r = m.record ? *m.record : none;
  for (const ArchiveRecord& a : r.archives) {
    bytes += a.bytes;
    // A delivery that was tried and is not done counts; one never tried (no value) does not.
    for (const auto* d : {&a.mail, &a.upload, &a.rclone})
      if (*d && !(*d)->done) ++not_confirmed;
  }
  const std::string labels = "{office=\"" + label_value(m.office) + "\"} ";
  std::string out;
  auto gauge = [&](std::string_view name, std::string_view help, auto value) {
    out += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
    out += "# TYPE " + std::string(name) + " gauge\n";
    out += std::string(name) + labels + std::to_string(value) + "\n";
  };
  const long long end = unix_seconds(m.end);
  gauge("zipkopia_last_run_status",
        "Exit status of the last run: 0 all done, 1 stopped on an error, 2 part of the "
        "backup left out or failed, 3 start refused.",
        m.status);
  gauge("zipkopia_last_run_end_timestamp_seconds", "When the last run ended.", end);
  // Tonight's end becomes the last success only on status 0; otherwise the carried-over value is
  // kept.
  gauge(kLastSuccess, "When the last run with status 0 ended; 0 when none is known.",
        m.status == 0 ? end : last_success);
  // Clamped at 0 so that a clock set back between start and end never gives a negative duration.
  gauge("zipkopia_last_run_duration_seconds", "How long the last run took.",
        std::max(0LL, end - unix_seconds(m.start)));
  gauge("zipkopia_last_run_archive_bytes", "Bytes of the archives the last run made.", bytes);
  gauge("zipkopia_last_run_tables_left_out", "Tables the last run left out of its archives.",
        r.left_out.size());
  gauge("zipkopia_last_run_deliveries_not_confirmed",
        "Mails, uploads and rclone stores of the last run that did not go or were not "
        "confirmed.",
        not_confirmed);
  gauge("zipkopia_last_run_recheck_failures",
        "Old copies in the backup folder that failed their re-check in the last run.",
        r.recheck_failed.size());
  gauge("zipkopia_last_run_suspect_tables", "Tables that looked damaged in the last run.",
        r.suspect.size());
  return out;
}

long long last_success_of_metrics(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Only the name itself followed by '{' or a blank matches, so a longer metric name that begins
    // with it is passed over.
    if (!line.starts_with(kLastSuccess) || line.size() == kLastSuccess.size() ||
        (line[kLastSuccess.size()] != '{' && line[kLastSuccess.size()] != ' '))
      continue;
    const std::string_view value = line.substr(line.rfind(' ') + 1);
    // The first matching line decides. More than 18 digits, or any non-digit, gives 0 instead of
    // overflowing long long.
    if (value.empty() || value.size() > 18) return 0;
    long long n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return 0;
}

platform::OsError write_metrics(platform::Files& files, const std::string& name,
                                const RunMetrics& m) {
  long long last_success = 0;
  // On status 0 the file is not read, since tonight's end is itself the last success. When no file
  // is there, previous stays empty and the answer is 0.
  if (m.status != 0) {
    platform::Opened opened = files.open(name, platform::OpenMode::Read);
    std::string previous;
    if (opened.file) (void)read_text(*opened.file, kMaxPreviousBytes, previous);
    last_success = last_success_of_metrics(previous);
  }
  return write_whole(files, name, metrics_text(m, last_success));
}

}  // namespace common
