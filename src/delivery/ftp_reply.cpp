#include "delivery/ftp_reply.h"

#include <array>

#include "common/helpers.h"
#include "delivery/mechanisms.h"

namespace delivery {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A whole number of at most 19 digits (so that it fits 64 bits).
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (!digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

bool has_any(std::string_view lower_text, const auto& words) {
  for (std::string_view w : words)
    if (lower_text.find(w) != std::string_view::npos) return true;
  return false;
}

// Words by which servers say that the file is not there. vsftpd's "Could not get file
// size" comes only when the file cannot be found (its refusal reads "Permission denied").
constexpr std::array<std::string_view, 9> kMissingWords = {
    "no such file", "not found",       "cannot find", "can't find",
    "could not find", "does not exist", "doesn't exist", "not exist",
    "could not get file size"};
// Words by which servers refuse a query, or say they do not know it.
constexpr std::array<std::string_view, 14> kRefusedWords = {
    "permission",      "denied",        "not allowed",  "not permitted", "privilege",
    "forbidden",       "authoriz",      "disabled",     "no access",     "not implemented",
    "not supported",   "not understood", "unknown command", "unrecognized"};
constexpr std::array<std::string_view, 3> kLoginWords = {"login", "log in", "logged in"};

// The blank-separated words of a line.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// The last part of a path as a listing shows it ("/pub/A.ZIP", "./A.ZIP").
std::string_view last_part(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What follows the first `count` words of a line and the blanks after them.
std::string_view rest_after_words(std::string_view line, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count; ++n) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
  }
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return line.substr(at);
}

bool month_word(std::string_view w) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (w.size() != 3) return false;
  const std::string l = common::lower(w);
  for (std::string_view m : kMonths)
    if (l == m) return true;
  return false;
}

// "hh:mm" or a year.
bool time_or_year(std::string_view w) {
  if (w.size() == 4) return number(w).has_value();
  const auto colon = w.find(':');
  return colon != std::string_view::npos && number(w.substr(0, colon)) &&
         number(w.substr(colon + 1));
}

std::optional<std::uint64_t> unix_line_size(std::string_view line, std::string_view name) {
  const std::vector<std::string_view> w = words_of(line);
  // Type and permissions ("-rw-r--r--", perhaps with a mark of extended rights after them).
  if (w.size() < 7 || w[0].size() < 10 || w[0][0] != '-') return std::nullopt;
  // The date is a month word after the links and the owner, followed by the day and the
  // time (or year); the size stands right before it, and the name after it. An owner or
  // group named like a month ("may", "dec") is no date: the words after it are not a day
  // and a time, and the search goes on past it.
  for (std::size_t m = 3; m + 2 < w.size(); ++m) {
    if (!month_word(w[m]) || !number(w[m + 1]) || w[m + 1].size() > 2 ||
        !time_or_year(w[m + 2]))
      continue;
    const std::optional<std::uint64_t> size = number(w[m - 1]);
    if (!size || last_part(rest_after_words(line, m + 3)) != name) return std::nullopt;
    return size;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> dos_line_size(std::string_view line, std::string_view name) {
  const std::vector<std::string_view> w = words_of(line);
  // "12-03-24  09:15AM  48213 NAME"; a folder has "<DIR>" where a file has its size.
  if (w.size() < 4 || w[0].size() < 8 || w[0][2] != '-' || w[1].find(':') == std::string_view::npos)
    return std::nullopt;
  const std::optional<std::uint64_t> size = number(w[2]);
  if (!size || rest_after_words(line, 3) != name) return std::nullopt;
  return size;
}

}  // namespace

bool reply_line(std::string_view line) {
  return line.size() >= 4 && digit(line[0]) && digit(line[1]) && digit(line[2]) &&
         (line[3] == ' ' || line[3] == '-');
}

ReplyKind refusal_kind(std::string_view line) {
  if (!reply_line(line) || (line[0] != '4' && line[0] != '5')) return ReplyKind::None;
  const std::string code(line.substr(0, 3));
  const std::string text = common::lower(line.size() > 4 ? line.substr(4) : std::string_view{});
  if (code == "530" || code == "332" || has_any(text, kLoginWords)) return ReplyKind::Login;
  const bool missing = has_any(text, kMissingWords);
  const bool refused = has_any(text, kRefusedWords);
  if (code[0] == '4') return missing && !refused ? ReplyKind::Missing : ReplyKind::Transient;
  if (code == "500" || code == "501" || code == "502" || code == "504") return ReplyKind::Refused;
  if (missing == refused) return ReplyKind::Unclear;
  return missing ? ReplyKind::Missing : ReplyKind::Refused;
}

ReplyEvidence size_evidence(std::string_view client_output) {
  const std::vector<std::string_view> lines = output_lines(client_output);
  for (std::string_view line : lines) {
    if (!line.starts_with("213 ")) continue;
    if (const auto n = number(common::trim(line.substr(4))))
      return {ReplyKind::Size, *n, std::string(line)};
  }
  for (std::string_view line : lines)
    if (reply_line(line) && (line[0] == '4' || line[0] == '5'))
      return {refusal_kind(line), 0, std::string(line)};
  return {ReplyKind::None, 0, ""};
}

std::optional<std::uint64_t> fact_line_size(std::string_view line, std::string_view name) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // The facts end at the first blank; the path follows it.
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos || last_part(line.substr(blank + 1)) != name)
    return std::nullopt;
  std::optional<std::uint64_t> size;
  bool file = true;
  std::string_view facts = line.substr(0, blank);
  while (!facts.empty()) {
    const auto end = facts.find(';');
    const std::string fact = common::lower(facts.substr(0, end));
    if (fact.starts_with("size=")) size = number(std::string_view(fact).substr(5));
    if (fact.starts_with("type=")) file = fact == "type=file";
    if (end == std::string_view::npos) break;
    facts.remove_prefix(end + 1);
  }
  return file ? size : std::nullopt;
}

std::optional<std::uint64_t> listing_line_size(std::string_view line, std::string_view name) {
  if (const auto size = unix_line_size(line, name)) return size;
  return dos_line_size(line, name);
}

ReplyEvidence listing_evidence(std::string_view client_output, std::string_view name) {
  const std::vector<std::string_view> lines = output_lines(client_output);
  for (std::string_view line : lines) {
    // Facts come on the lines inside an MLST reply ("250-..." ... "250 ..."), which the
    // client prints as they came, led by a blank; a listing's lines are no reply lines.
    if (reply_line(line)) continue;
    std::optional<std::uint64_t> size = fact_line_size(line, name);
    if (!size) size = listing_line_size(line, name);
    if (size) return {ReplyKind::Size, *size, std::string(common::trim(line))};
  }
  ReplyEvidence first;
  for (std::string_view line : lines) {
    if (!reply_line(line) || (line[0] != '4' && line[0] != '5')) continue;
    const ReplyKind kind = refusal_kind(line);
    if (kind == ReplyKind::Missing) return {kind, 0, std::string(line)};
    if (first.kind == ReplyKind::None) first = {kind, 0, std::string(line)};
  }
  return first;
}

}  // namespace delivery
