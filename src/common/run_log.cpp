#include "common/run_log.h"

#include <cstdio>
#include <utility>

#include "common/append.h"
#include "common/helpers.h"
#include "platform/cp852.h"

namespace common {
namespace {

constexpr char kNewline[] = "\r\n";

std::string stamp(const platform::DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

// One event, one line: control characters become blanks.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

}  // namespace

RunLog::RunLog(platform::Files& files, platform::Clock& clock, Warn warn)
    : files_(files), clock_(clock), warn_(std::move(warn)) {}

void RunContext::note(std::string_view text) const {
  if (log) log->note(text);
}

void RunContext::problem(std::string_view text) const {
  if (log) log->problem(text);
}

void RunContext::warning(std::string_view text) const {
  if (log) log->warning(text);
}

void remove_left_behind(platform::Files& files, const RunContext& run, const std::string& path,
                        std::string_view what) {
  if (const platform::OsError err = files.remove(path))
    run.note(std::string(what) + path + " of an earlier run not removed" + dos_error(err.code));
  else
    run.note("removed " + path + ", left by an earlier run that did not end");
}

void RunLog::problem(std::string_view text) {
  incomplete_ = true;
  note(text);
}

void RunLog::warning(std::string_view text) {
  warnings_.emplace_back(text);
  note(text);
}

std::string RunLog::line_of(std::string_view text) {
  return stamp(clock_.now()) + " " + platform::utf8_of_cp852(one_line(text)) + kNewline;
}

void RunLog::note(std::string_view text) {
  std::string bytes;
  if (lost_ > 0) {
    std::string lost = "(";
    lost += std::to_string(lost_);
    lost += " line(s) before this one could not be written)";
    bytes = line_of(lost);
  }
  const std::string line = line_of(text);
  block_ += line;
  bytes += line;
  const platform::OsError err = append(bytes);
  if (!err) {
    lost_ = 0;
    return;
  }
  ++lost_;
  if (!warned_ && warn_) {
    warned_ = true;
    warn_("zipkopia: " + std::string(kName) + " cannot be written" + dos_error(err.code) +
          "; the run goes on without its log");
  }
}

void RunLog::note_apart(std::string_view text) {
  if (const platform::OsError err = append(line_of(text), true); err && warn_)
    warn_("zipkopia: " + std::string(kName) + " cannot be written" + dos_error(err.code));
}

platform::OsError RunLog::append(std::string_view bytes, bool apart) {
  // A line apart is no run's block: it goes in as it is and grows the log when it must.
  bool set_aside = apart;
  while (true) {
    platform::Opened log = open_to_append(files_, kName);
    if (!log.file) return log.error;
    std::uint64_t end = 0;
    if (platform::OsError e = log.file->length(end)) return e;
    // Each run's block is set off from the one before by an empty line.
    std::string text = !started_ && !apart && end > 0 ? std::string(kNewline) : std::string();
    text += bytes;
    if (!set_aside && end > 0 && end + text.size() > kLimit) {
      // The log is let go for the rename (Windows renames no open file). Another run may
      // add to it or start a fresh one meanwhile, so the log is opened again and written
      // at its end as it is then; when the rename was refused (the log held by someone),
      // the log grows this time.
      log.file.reset();
      (void)files_.replace(kName, kOlderName);
      set_aside = true;
      continue;
    }
    if (platform::OsError e = write_at_end(*log.file, end, text)) return e;
    if (!apart) started_ = true;
    return {};
  }
}

}  // namespace common
