#include "delivery/rclone.h"

#include <vector>

#include "common/file_read.h"
#include "common/helpers.h"
#include "common/run_log.h"
#include "common/run_record.h"
#include "console/error_report.h"
#include "delivery/mechanisms.h"
#include "delivery/tries.h"

namespace delivery {
namespace {

// Why an archive the run did not finish is not stored.
constexpr std::string_view kNotFinished = "the archive was not finished and verified";
// rclone's exit statuses for errors it will not retry and for fatal ones.
constexpr int kRcloneNoRetry = 6;
constexpr int kRcloneFatal = 7;
constexpr std::size_t kMostErrorChars = 200;

// rclone's own bounds, well inside the time limit of one command: one attempt of the whole
// operation (the delivery's tries do the rest), a few low-level retries, and waits for a
// connection and for a silent line that end.
constexpr std::string_view kBounds =
    " --retries 1 --low-level-retries 3 --contimeout 15s --timeout 60s --ask-password=false";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-';
}

// The name rclone prints for a hash ("md5") as people write it.
std::string hash_name(std::string_view rclone_name) {
  if (rclone_name == "md5") return "MD5";
  if (rclone_name == "sha1") return "SHA-1";
  if (rclone_name == "sha256") return "SHA-256";
  return common::upper(rclone_name);
}

// The common part of every rclone command line: the config (when the settings file names
// one) and the bounds.
std::string common_arguments(platform::Shell& shell, const common::SettingsFile& ini) {
  std::string line;
  if (!ini.rclone_config.empty()) line += " --config " + argument(shell, ini.rclone_config);
  return line + std::string(kBounds);
}

// Everything rclone printed, at most 1 MiB of it.
std::string read_output(platform::Files& files, std::string_view name) {
  std::string text;
  platform::Opened opened = files.open(name, platform::OpenMode::Read);
  if (opened.file) (void)common::read_text(*opened.file, 1024 * 1024, text);
  return text;
}

// Runs one rclone command with its output in the output file; answers the result and
// what rclone printed.
platform::CommandResult run_rclone(platform::System& sys, SecretFile& output,
                                   const std::string& line, int limit_seconds,
                                   std::string& printed) {
  (void)sys.files.remove(output.name());
  platform::CommandOptions quiet;
  quiet.output_file = output.name();
  quiet.limit_seconds = limit_seconds;  // grows with the archive's size
  const platform::CommandResult result = sys.shell.run(line, quiet);
  printed = read_output(sys.files, output.name());
  return result;
}

// Why a command that ended badly failed, in the log's words.
std::string command_failure(const platform::CommandResult& result, std::string_view printed) {
  std::string why = "rclone " + outcome_text(result);
  const std::string said = rclone_error(printed);
  if (!said.empty()) why += ": " + said;
  return why;
}

struct Store {
  std::string archive;  // trimmed
  std::string what;     // "rclone NAME: "
  const std::string& program;
};

// What one try came to.
struct Stored {
  TryOutcome outcome = TryOutcome::Again;
  std::string verdict;  // in the log's words
  bool confirmed = false;
};

// One try: store, then prove. The caller logs the verdict of the last try.
Stored store_once(platform::System& sys, const common::RunVars& v, const Store& s,
                  int limit_seconds) {
  SecretFile output(sys.files, kRcloneOutput);
  std::string printed;
  const std::string remote = v.ini.rclone_remote;
  platform::CommandResult stored =
      run_rclone(sys, output, rclone_store_line(sys.shell, s.program, v.ini, s.archive),
                 limit_seconds, printed);
  if (!stored.started || stored.timed_out || stored.exit_status != 0) {
    const std::string verdict = "NOT stored: " + command_failure(stored, printed);
    if (!stored.started) return {TryOutcome::GiveUp, verdict};
    // rclone's own word that retrying will not help: 6 (an error not to be retried), 7
    // (fatal: an account suspended, a key refused).
    const bool fatal = !stored.timed_out && (stored.exit_status == kRcloneNoRetry ||
                                             stored.exit_status == kRcloneFatal);
    return {fatal ? TryOutcome::Refused : TryOutcome::Again, verdict};
  }
  bool download = v.ini.rclone_check == common::RcloneCheck::Download;
  CheckVerdict check;
  for (int round = 0; round < 2; ++round) {
    const platform::CommandResult checked =
        run_rclone(sys, output,
                   rclone_check_line(sys.shell, s.program, v.ini, s.archive, download),
                   limit_seconds, printed);
    if (!checked.started || checked.timed_out || !checked.status_known) {
      check = {};
      check.why = "the check: " + command_failure(checked, printed);
      break;
    }
    check = read_check(printed, s.archive, download, checked.exit_status);
    if (!check.no_common_hash || download) break;
    // The backend keeps no hash the archive's side can make: read the file back.
    v.run.note(s.what + "the remote keeps no hash rclone can compare; read back instead");
    download = true;
  }
  if (check.confirmed)
    return {TryOutcome::Done, "stored at " + remote + ", confirmed by " + check.how, true};
  return {TryOutcome::Again, "stored at " + remote + ", NOT confirmed: " + check.why};
}

void deliver(platform::System& sys, console::Terminal& term, common::RunVars& v,
             const std::string& program, const std::string& archive) {
  const Store s{archive, "rclone " + archive + ": ", program};
  platform::FileInfo info;
  if (sys.files.info(archive, info)) {
    v.run.problem(s.what + "NOT stored: the archive cannot be read");
    common::record_rclone(v.run, archive, false, "the archive cannot be read");
    return;
  }
  Stored last;
  // Each try logs its verdict; a failed one is a problem of the run only when no try
  // follows. The last try's verdict is the one recorded.
  const std::string destination = "rclone " + v.ini.rclone_remote;
  (void)with_tries(sys, term, night_tries(v),
                   {s.what, destination, command_limit_for(v.ini, info.size)},
                   [&](const Try& t) {
    last = store_once(sys, v, s, t.limit_seconds);
    if (last.outcome == TryOutcome::Done) {
      v.run.note(s.what + t.label() + last.verdict);
      return last.outcome;
    }
    return t.failed(v.run, s.what + t.label() + last.verdict, last.outcome);
  });
  common::record_rclone(v.run, archive, last.confirmed, last.verdict);
}

}  // namespace

std::string remote_refusal(std::string_view remote) {
  // The remote's name ends at its ':' (the one after the backend's name when the remote
  // is made on the fly, as in `:sftp,host=...:path`).
  const auto colon = remote.find(':', remote.starts_with(':') ? 1 : 0);
  if (colon == std::string_view::npos) return "";
  const std::string_view name = remote.substr(0, colon);
  if (name.find(',') != std::string_view::npos)
    return "the remote carries settings of its own (a ',' before its ':'); define it in "
           "rclone's config and name it there";
  return "";
}

std::string remote_file(std::string_view remote, std::string_view name) {
  std::string file(remote);
  if (!file.empty() && file.back() != ':' && file.back() != '/') file += '/';
  return file + std::string(name);
}

std::string rclone_store_line(platform::Shell& shell, std::string_view program,
                              const common::SettingsFile& ini, std::string_view archive) {
  return argument(shell, program) + " copyto " + argument(shell, archive) + " " +
         argument(shell, remote_file(ini.rclone_remote, archive)) + " --ignore-times" +
         common_arguments(shell, ini);
}

std::string rclone_check_line(platform::Shell& shell, std::string_view program,
                              const common::SettingsFile& ini, std::string_view archive,
                              bool download) {
  return argument(shell, program) + " check " + argument(shell, archive) + " " +
         argument(shell, ini.rclone_remote) + " --combined - -v" +
         (download ? " --download" : "") + common_arguments(shell, ini);
}

CheckVerdict read_check(std::string_view output, std::string_view name, bool download,
                        int exit_status) {
  constexpr std::string_view kUsing = "Using ";
  constexpr std::string_view kForHash = " for hash comparisons";
  CheckVerdict verdict;
  std::string hash;
  char mark = 0;  // rclone's sign for the file: = same, * differs, + missing there, ! error
  for (std::string_view line : output_lines(output)) {
    if (line.size() == name.size() + 2 && line[1] == ' ' && line.substr(2) == name) {
      mark = line[0];
      continue;
    }
    const auto using_at = line.find(kUsing);
    if (using_at != std::string_view::npos && line.ends_with(kForHash)) {
      const auto from = using_at + kUsing.size();
      hash = hash_name(line.substr(from, line.size() - kForHash.size() - from));
    }
    if (line.find("No common hash found") != std::string_view::npos ||
        line.find("hashes could not be checked") != std::string_view::npos)
      verdict.no_common_hash = true;
  }
  const std::string by = download ? std::string("read back") : hash;
  if (mark == '=' && exit_status == 0 && !verdict.no_common_hash && !by.empty()) {
    verdict.confirmed = true;
    verdict.how = download ? "download" : hash;
    return verdict;
  }
  if (mark == '=' && verdict.no_common_hash) {
    verdict.why = "only the size could be compared";
    return verdict;
  }
  verdict.no_common_hash = false;  // a difference or an error stands as it is
  if (mark == '*')
    verdict.why = "the stored file differs from the archive (" + (by.empty() ? "size" : by) + ")";
  else if (mark == '+')
    verdict.why = "the file is not at the remote";
  else if (mark == '=')
    verdict.why = "rclone's check ended with exit status " + std::to_string(exit_status);
  else
    verdict.why = "the check found no verdict for the file";
  const std::string said = rclone_error(output);
  if (mark != '*' && mark != '+' && !said.empty()) verdict.why += ": " + said;
  return verdict;
}

std::string rclone_error(std::string_view output) {
  std::string_view found;
  for (std::string_view line : output_lines(output)) {
    const auto failed = line.find("Failed to ");
    if (failed != std::string_view::npos) {
      found = line.substr(failed);
    } else if (found.empty()) {
      const auto error = line.find("ERROR : ");
      if (error != std::string_view::npos) found = line.substr(error + 8);
    }
  }
  std::string text = masked(found);
  if (text.size() > kMostErrorChars) text = text.substr(0, kMostErrorChars) + "...";
  return text;
}

std::string masked(std::string_view text) {
  static constexpr std::string_view kSecretWords[] = {
      "pass", "password", "secret", "token", "key", "auth", "authorization", "signature"};
  std::string out(text);
  // The user part of a URL: scheme://user:password@host
  for (auto at = out.find("://"); at != std::string::npos; at = out.find("://", at + 3)) {
    const auto start = at + 3;
    const auto end = out.find_first_of("/ \t\"'", start);
    const auto user_end = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (user_end != std::string::npos && user_end >= start)
      out.replace(start, user_end - start, "****");
  }
  // A value after a word that names a secret: pass=..., secret_access_key: ...
  std::string lowered(out);
  for (char& c : lowered) c = lower(c);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '=' && out[i] != ':') continue;
    std::size_t word_start = i;
    while (word_start > 0 && word_char(out[word_start - 1])) --word_start;
    const std::string_view word(lowered.data() + word_start, i - word_start);
    bool secret = false;
    for (std::string_view w : kSecretWords) secret = secret || word.ends_with(w);
    if (!secret) continue;
    std::size_t value = i + 1;
    while (value < out.size() && out[value] == ' ') ++value;
    std::size_t end = value;
    while (end < out.size() && out[end] != ' ' && out[end] != ',' && out[end] != '"' &&
           out[end] != '\'' && out[end] != '&')
      ++end;
    if (end == value) continue;
    out.replace(value, end - value, "****");
    lowered.replace(value, end - value, "****");
    i = value + 3;
  }
  return out;
}

void rclone_delivery(platform::System& sys, console::Terminal& term, common::RunVars& v) {
  const std::string& remote = v.ini.rclone_remote;
  if (remote.empty()) return;
  const console::Called called(v.run, "rclone_delivery");
  std::vector<std::string> archives;
  std::vector<bool> unfinished;
  for (const common::ArchiveRecord& a : v.run.record()->archives) {
    if (v.ini.rclone_archives == common::RcloneArchives::Main && a.series != common::Series::Main)
      continue;
    archives.push_back(a.name);
    unfinished.push_back(a.failed());
  }
  if (archives.empty()) return;
  const std::string refused = remote_refusal(remote);
  const std::string program = refused.empty() ? platform::find_program("rclone") : "";
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const std::string& archive = archives[i];
    const std::string what = "rclone " + archive + ": ";
    std::string why;
    if (unfinished[i])
      why = std::string(kNotFinished);
    else if (!refused.empty())
      why = refused;
    else if (program.empty())
      why = "rclone is neither beside the program nor on the PATH";
    if (why.empty()) {
      deliver(sys, term, v, program, archive);
      continue;
    }
    v.run.problem(what + "NOT stored: " + why);
    common::record_rclone(v.run, archive, false, why);
  }
}

}  // namespace delivery
