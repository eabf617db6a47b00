#include "common/settings_file.h"

#include <cmath>
#include <optional>
#include <utility>

#include "common/file_read.h"
#include "common/helpers.h"
#include "common/run_context.h"
#include "common/run_log.h"
#include "platform/cp852.h"

namespace common {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr unsigned kMaxThreads = platform::kMaxWorkerThreads;
constexpr double kMaxCommandMinutes = 7 * 24 * 60;  // a week is as long as a run waits
constexpr std::size_t kMaxFileBytes = 64 * 1024;     // far beyond any hand-written file

// A value the key could not take: why, as the warning says it.
using Bad = std::optional<std::string>;

std::string_view trim_view(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// A name or value from the file as a warning shows it: whole up to 60 characters, a
// longer one cut there and marked, so one bad line cannot flood the log ("aaa..." (cut,
// 60134 characters)). The file is UTF-8: the cut falls between two characters.
std::string shown(std::string_view text, bool quoted) {
  constexpr std::size_t kShownChars = 60;
  const auto starts_char = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_char(text[i])) continue;
    if (chars == kShownChars) cut = i;
    ++chars;
  }
  std::string out;
  if (quoted) out += '"';
  out.append(text.substr(0, cut));
  if (chars > kShownChars) out += "...";
  if (quoted) out += '"';
  if (chars > kShownChars) out.append(" (cut, ").append(std::to_string(chars)).append(" characters)");
  return out;
}

bool has_control_or_blank(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"') return true;
  return false;
}

Bad set_office(SettingsFile& s, std::string_view value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "a name on one line";
  if (value.size() > 64) return "a name of at most 64 characters";
  s.office = platform::cp852(value);
  return std::nullopt;
}

Bad set_threads(SettingsFile& s, std::string_view value) {
  unsigned n = 0;
  if (value.empty() || value.size() > 3) return "a whole number from 1 to 64";
  for (char c : value) {
    if (c < '0' || c > '9') return "a whole number from 1 to 64";
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > kMaxThreads) return "a whole number from 1 to 64";
  s.threads = n;
  return std::nullopt;
}

// Minutes as digits with at most one decimal point (or comma, as a Polish Notepad user
// writes it): 30, 0.5, 1,25. Gives whole seconds, rounded; nullopt for anything else or
// for more than `most` minutes.
std::optional<long> parse_minutes(std::string_view value, double most) {
  double whole = 0, fraction = 0, scale = 1;
  bool point = false, digits = false;
  for (char c : value) {
    if (c == '.' || c == ',') {
      if (point) return std::nullopt;
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        scale /= 10;
        fraction += (c - '0') * scale;
      } else {
        whole = whole * 10 + (c - '0');
      }
      if (whole > most) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  const double minutes = whole + fraction;
  if (!digits || minutes > most) return std::nullopt;
  return std::lround(minutes * 60);
}

// A time limit in minutes: above 0 (at least a second) and up to a week.
Bad set_limit(int& seconds, std::string_view value) {
  const std::optional<long> s = parse_minutes(value, kMaxCommandMinutes);
  if (!s || *s < 1) return "minutes above 0 and up to 10080 (a week), such as 30 or 0.5";
  seconds = static_cast<int>(*s);
  return std::nullopt;
}

Bad set_command_minutes(SettingsFile& s, std::string_view value) {
  return set_limit(s.command_seconds, value);
}

Bad set_alert_minutes(SettingsFile& s, std::string_view value) {
  return set_limit(s.alert_seconds, value);
}

// A whole number from `least` to `most`.
std::optional<int> parse_count(std::string_view value, int least, int most) {
  if (value.empty() || value.size() > 9) return std::nullopt;
  long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < least || n > most) return std::nullopt;
  return static_cast<int>(n);
}

Bad set_tries(SettingsFile& s, std::string_view value) {
  const std::optional<int> n = parse_count(value, 1, 10);
  if (!n) return "a whole number of tries from 1 to 10";
  s.tries = *n;
  return std::nullopt;
}

// Waits between tries: minutes separated by commas or blanks (a decimal point, not a
// comma, in each), such as `1, 5`; 0 is no wait. Up to a day each.
Bad set_retry_minutes(SettingsFile& s, std::string_view value) {
  constexpr std::string_view kWant = "minutes from 0 to 1440 separated by commas, such as 1, 5";
  std::vector<int> waits;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t end = value.find_first_of(", \t", pos);
    const std::string_view item = value.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? value.size() : end + 1;
    if (item.empty()) continue;
    const std::optional<long> wait = parse_minutes(item, 24 * 60);
    if (!wait || waits.size() == 16) return std::string(kWant);
    waits.push_back(static_cast<int>(*wait));
  }
  if (waits.empty()) return std::string(kWant);
  s.retry_seconds = std::move(waits);
  return std::nullopt;
}


Bad set_keep(int& keep, std::string_view value) {
  const std::optional<int> n = parse_count(value, 0, 10000);
  if (!n) return "a whole number of archives from 0 (no retention) to 10000";
  keep = *n;
  return std::nullopt;
}

Bad set_months(int& months, std::string_view value) {
  const std::optional<int> n = parse_count(value, 0, 1200);
  if (!n) return "a whole number of months from 0 to 1200";
  months = *n;
  return std::nullopt;
}

Bad set_keep_days(SettingsFile& s, std::string_view value) {
  const std::optional<int> n = parse_count(value, 0, 36500);
  if (!n) return "a whole number of days from 0 to 36500";
  s.retention_keep_days = *n;
  return std::nullopt;
}

Bad set_data_keep(SettingsFile& s, std::string_view v) { return set_keep(s.data_retention.keep, v); }
Bad set_data_months(SettingsFile& s, std::string_view v) {
  return set_months(s.data_retention.months, v);
}
Bad set_backup_keep(SettingsFile& s, std::string_view v) {
  return set_keep(s.backup_retention.keep, v);
}
Bad set_backup_months(SettingsFile& s, std::string_view v) {
  return set_months(s.backup_retention.months, v);
}


// MB of old copies a night: 0 for as many bytes as tonight's archives, `off` for none.
Bad set_budget(SettingsFile& s, std::string_view value) {
  if (lower(value) == "off") {
    s.recheck = RecheckBudget::Off;
    return std::nullopt;
  }
  const std::optional<int> mb = parse_count(value, 0, 100'000'000);
  if (!mb) return "a whole number of MB, 0 for tonight's archive bytes, or off";
  s.recheck = *mb == 0 ? RecheckBudget::Tonight : RecheckBudget::Bytes;
  s.recheck_bytes = static_cast<long long>(*mb) * 1024 * 1024;
  return std::nullopt;
}

// A remote or a file name that goes onto rclone's command line as one argument: one line,
// no quotes, and no leading dash that rclone would take for an option.
Bad check_rclone_argument(std::string_view value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"')
      return "one line without quotes";
  if (value.front() == '-') return "a name that does not start with -";
  if (value.size() > 1024) return "at most 1024 characters";
  return std::nullopt;
}

Bad set_rclone_remote(SettingsFile& s, std::string_view value) {
  if (Bad bad = check_rclone_argument(value)) return bad;
  s.rclone_remote = std::string(value);
  return std::nullopt;
}

Bad set_rclone_config(SettingsFile& s, std::string_view value) {
  if (Bad bad = check_rclone_argument(value)) return bad;
  s.rclone_config = std::string(value);
  return std::nullopt;
}




// One of a few words, in any letter case, each standing for a value of the field; `want`
// names them for the warning.
template <typename T, std::size_t N>
Bad set_word(T& field, std::string_view value, const std::pair<std::string_view, T> (&words)[N],
             std::string_view want) {
  const std::string v = lower(value);
  for (const auto& [word, meaning] : words)
    if (v == word) {
      field = meaning;
      return std::nullopt;
    }
  return std::string(want);
}

Bad set_when(SettingsFile& s, std::string_view value) {
  static constexpr std::pair<std::string_view, NoticeWhen> kWords[] = {
      {"failures", NoticeWhen::Failures},
      {"always", NoticeWhen::Always},
      {"never", NoticeWhen::Never}};
  return set_word(s.notice_when, value, kWords, "failures, always or never");
}

Bad set_upload_check(SettingsFile& s, std::string_view value) {
  static constexpr std::pair<std::string_view, UploadCheck> kWords[] = {{"size", UploadCheck::Size},
                                                                        {"off", UploadCheck::Off}};
  return set_word(s.upload_check, value, kWords, "size or off");
}

Bad set_yes_no(bool& field, std::string_view value) {
  static constexpr std::pair<std::string_view, bool> kWords[] = {
      {"yes", true}, {"true", true}, {"1", true}, {"no", false}, {"false", false}, {"0", false}};
  return set_word(field, value, kWords, "yes or no");
}

Bad set_dry_run(SettingsFile& s, std::string_view value) {
  return set_yes_no(s.retention_dry_run, value);
}

Bad set_event_log(SettingsFile& s, std::string_view value) {
  return set_yes_no(s.event_log, value);
}

Bad set_ping_style(SettingsFile& s, std::string_view value) {
  static constexpr std::pair<std::string_view, PingStyle> kWords[] = {
      {"healthchecks", PingStyle::Healthchecks}, {"kuma", PingStyle::Kuma}};
  return set_word(s.ping_style, value, kWords, "healthchecks or kuma");
}

// The metrics file: a full name on one line, without quotes, ending in .prom (the only
// files an exporter's textfile folder reads).
Bad set_textfile(SettingsFile& s, std::string_view value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"')
      return "a file name ending in .prom, on one line, without quotes";
  if (value.size() > 200 || !lower(value).ends_with(".prom"))
    return "a file name ending in .prom, on one line, without quotes";
  s.textfile = platform::cp852(value);
  return std::nullopt;
}

Bad set_rclone_archives(SettingsFile& s, std::string_view value) {
  static constexpr std::pair<std::string_view, RcloneArchives> kWords[] = {
      {"main", RcloneArchives::Main}, {"all", RcloneArchives::All}};
  return set_word(s.rclone_archives, value, kWords, "main or all");
}

Bad set_rclone_check(SettingsFile& s, std::string_view value) {
  static constexpr std::pair<std::string_view, RcloneCheck> kWords[] = {
      {"hash", RcloneCheck::Hash}, {"download", RcloneCheck::Download}};
  return set_word(s.rclone_check, value, kWords, "hash or download");
}

Bad set_to(SettingsFile& s, std::string_view value) {
  if (has_control_or_blank(value) || value.find('@') == std::string_view::npos)
    return "one mail address without blanks or quotes";
  s.notice_to = std::string(value);
  return std::nullopt;
}

Bad set_ping(SettingsFile& s, std::string_view value) {
  const std::string start = lower(value.substr(0, 8));
  if (!(start.starts_with("http://") || start.starts_with("https://")) ||
      has_control_or_blank(value) || value.find('\\') != std::string_view::npos)
    return "an http:// or https:// address without blanks, quotes or backslashes";
  std::string address(value);
  while (address.ends_with('/')) address.pop_back();
  s.ping = address;
  return std::nullopt;
}

struct Key {
  std::string_view section, name;
  Bad (*set)(SettingsFile&, std::string_view);
  bool secret;  ///< the value never goes into the log
};

// Every key the program reads. A key of a section not listed here is unknown.
constexpr Key kKeys[] = {
    {"run", "office", set_office, false},
    {"run", "threads", set_threads, false},
    {"run", "command_minutes", set_command_minutes, false},
    {"run", "alert_minutes", set_alert_minutes, false},
    {"delivery", "tries", set_tries, false},
    {"delivery", "retry_minutes", set_retry_minutes, false},
    {"delivery", "upload_check", set_upload_check, false},
    {"retention", "data_keep", set_data_keep, false},
    {"retention", "data_months", set_data_months, false},
    {"retention", "backup_keep", set_backup_keep, false},
    {"retention", "backup_months", set_backup_months, false},
    {"retention", "dry_run", set_dry_run, false},
    {"retention", "keep_days", set_keep_days, false},
    {"recheck", "budget_mb", set_budget, false},
    {"rclone", "remote", set_rclone_remote, false},
    {"rclone", "config", set_rclone_config, false},
    {"rclone", "archives", set_rclone_archives, false},
    {"rclone", "check", set_rclone_check, false},
    {"notice", "when", set_when, false},
    {"notice", "to", set_to, false},
    {"notice", "ping", set_ping, true},
    {"notice", "ping_style", set_ping_style, false},
    {"monitor", "event_log", set_event_log, false},
    {"monitor", "textfile", set_textfile, false},
};

bool known_section(std::string_view section) {
  for (const Key& k : kKeys)
    if (k.section == section) return true;
  return false;
}

const Key* find_key(std::string_view section, std::string_view name) {
  for (const Key& k : kKeys)
    if (k.section == section && k.name == name) return &k;
  return nullptr;
}

}  // namespace

namespace {

// One pass over the lines of the file, in order: the section in force, and whether a key
// of [retention] was wrong (which turns retention off for the night).
class SettingsReader {
 public:
  SettingsReader(SettingsFile& s, std::vector<SettingsWarning>& warnings)
      : s_(s), warnings_(warnings) {}

  // A line without its line end, numbered from 1.
  void read(int number, std::string_view line) {
    number_ = number;
    line = trim_view(line.substr(0, line.find(';')));
    if (line.empty()) return;
    if (line.front() == '[')
      header(line);
    else
      key_line(line);
  }

  // After the last line.
  void finish() {
    if (!retention_bad_) return;
    s_.data_retention.keep = 0;
    s_.backup_retention.keep = 0;
  }

 private:
  void warn(std::string text) { warnings_.push_back({number_, std::move(text)}); }

  void header(std::string_view line) {
    if (!line.ends_with(']')) {
      warn("a section header without its closing ]");
      section_.assign(1, '?');  // not = "?": GCC 12 at -O3 warns falsely (-Wrestrict)
      section_known_ = false;
      return;
    }
    section_ = lower(trim_view(line.substr(1, line.size() - 2)));
    section_known_ = known_section(section_);
    if (!section_known_) warn("unknown section [" + shown(section_, false) + "], its keys ignored");
  }

  void key_line(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      warn("not a key = value line, ignored");
      return;
    }
    const std::string name = lower(trim_view(line.substr(0, eq)));
    const std::string_view value = trim_view(line.substr(eq + 1));
    if (!section_known_) return;
    if (section_.empty()) {
      warn("key " + shown(name, false) + " before any [section], ignored");
      return;
    }
    const Key* key = find_key(section_, name);
    if (!key) {
      if (section_ == "retention") {
        // A mistyped dry_run must not remove what a dry run was asked for.
        retention_bad_ = true;
        warn("unknown key " + shown(name, false) + " in [retention], retention off tonight");
      } else {
        warn("unknown key " + shown(name, false) + " in [" + section_ + "], ignored");
      }
      return;
    }
    if (!value.empty()) set(*key, name, value);  // an empty value leaves the default
  }

  void set(const Key& key, const std::string& name, std::string_view value) {
    const Bad bad = key.set(s_, value);
    if (!bad) return;
    std::string value_shown;  // not `" " + shown(...)`: GCC 12 at -O3 warns falsely (-Wrestrict)
    if (!key.secret) value_shown.append(" ").append(shown(value, true));
    if (section_ == "retention") {
      retention_bad_ = true;
      warn("bad value" + value_shown + " for " + name + " in [retention] (wanted: " + *bad +
           "), retention off tonight");
    } else {
      warn("bad value" + value_shown + " for " + name + " in [" + section_ +
           "] (wanted: " + *bad + "), the default kept");
    }
  }

  SettingsFile& s_;
  std::vector<SettingsWarning>& warnings_;
  int number_ = 0;
  std::string section_;        // lower case; empty before the first header
  bool section_known_ = true;  // an unknown section is warned of once, at its header
  bool retention_bad_ = false;
};

}  // namespace

SettingsFile parse_settings(std::string_view text, std::vector<SettingsWarning>& warnings) {
  SettingsFile s;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  SettingsReader reader(s, warnings);
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    reader.read(++number, line);
  }
  reader.finish();
  return s;
}

SettingsFile read_settings_file(platform::Files& files, const RunContext& run) {
  const std::string name(SettingsFile::kName);
  auto warn_whole = [&](std::string_view why) {
    run.warning(name + ": " + std::string(why) + "; every setting at its default");
  };
  if (!files.exists_file(name)) {
    // Something else under the name (a folder, a FIFO, a link to a device) was meant as
    // the file: it is not read, and the run says so as for a file it cannot read.
    const platform::EntryKind kind = files.kind(name);
    if (kind != platform::EntryKind::Missing) warn_whole(not_a_file_text(kind));
    return {};
  }
  platform::Opened opened = files.open(name, platform::OpenMode::Read);
  if (!opened.file) {
    warn_whole("cannot be read" + dos_error(opened.error.code));
    return {};
  }
  std::string text;
  if (const platform::OsError e = read_text(*opened.file, kMaxFileBytes, text)) {
    warn_whole("cannot be read" + dos_error(e.code));
    return {};
  }
  if (text.size() > kMaxFileBytes) {
    warn_whole("larger than 64 KB, not a settings file");
    return {};
  }
  std::vector<SettingsWarning> warnings;
  SettingsFile s = parse_settings(text, warnings);
  // The log takes code page 852 text; the file is UTF-8.
  for (const SettingsWarning& w : warnings)
    run.warning(platform::cp852(name + " line " + std::to_string(w.line) + ": " + w.text));
  return s;
}

}  // namespace common
