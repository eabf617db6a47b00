// The scripted backend for tests: a settable clock, a console fed from a timed key
// script that keeps the last screen shown and the transcript, and a shell that records
// the command lines it was asked to run. Files stay real (the native backend's).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::scripted {

class ScriptedClock : public Clock {
 public:
  DateTime now() override { return now_; }
  /// The milliseconds the clock was moved on in all.
  long long steady_ms() override { return moved_ms_; }
  void set(const DateTime& t) { now_ = t; ms_ = 0; }
  /// A sleep moves the clock on at once and is counted in sleeps().
  void sleep_ms(long long ms) override {
    sleeps_.push_back(ms);
    advance_ms(ms);
  }
  const std::vector<long long>& sleeps() const { return sleeps_; }
  /// Moves the clock on; waits of the scripted console do this.
  void advance_ms(long long ms);

 private:
  DateTime now_{2024, 12, 3, 9, 15, 0};
  long long ms_ = 0;  // milliseconds past now_'s second
  long long moved_ms_ = 0;
  std::vector<long long> sleeps_;
};

/// One key of the script: pressed after the given pause, counted from the moment the
/// previous key was taken (or from the start).
struct ScriptedKey {
  int key;
  int after_ms = 0;
};

class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(ScriptedClock& clock) : clock_(clock) {}

  bool interactive() const override { return interactive_; }
  void present(const ScreenImage& image) override {
    shown_ = image;
    ++presents_;
    if (on_present) on_present(image);
  }
  void transcript(std::string_view line) override { transcript_.emplace_back(line); }
  /// Takes the next scripted key when it comes within the limit, moving the clock on by
  /// the time waited. An untimed wait with an empty script answers no key.
  std::optional<int> wait_key(std::optional<int> limit_ms) override;
  void suspend() override { ++suspends_; }
  std::optional<std::pair<int, int>> resume() override { return resume_at_; }

  // Test controls.
  void set_interactive(bool on) { interactive_ = on; }
  void type(int key, int after_ms = 0) { keys_.push_back({key, after_ms}); }
  /// Each byte of the text as a key.
  void type_text(std::string_view text);
  std::size_t keys_left() const { return keys_.size(); }
  /// Every wait made: its limit (-1 for none) and the key it answered (-1 for none).
  struct Wait { int limit_ms; int key; };
  const std::vector<Wait>& waits() const { return waits_; }
  /// Called at each wait before it is answered, with the screen as presented; lets a test
  /// look at the screen at the moment the program waits.
  std::function<void(const ScreenImage&)> on_wait;
  /// Called with each screen presented.
  std::function<void(const ScreenImage&)> on_present;
  const ScreenImage& shown() const { return shown_; }
  /// How many times the screen was brought up to date.
  int presents() const { return presents_; }
  const std::vector<std::string>& transcript_lines() const { return transcript_; }
  int suspends() const { return suspends_; }
  void set_resume_cursor(std::optional<std::pair<int, int>> at) { resume_at_ = at; }

 private:
  ScriptedClock& clock_;
  bool interactive_ = true;
  std::deque<ScriptedKey> keys_;
  std::vector<Wait> waits_;
  ScreenImage shown_;
  int presents_ = 0;
  std::vector<std::string> transcript_;
  int suspends_ = 0;
  std::optional<std::pair<int, int>> resume_at_;
};

class RecordingShell : public Shell {
 public:
  CommandResult run(std::string_view command_line, const CommandOptions& options) override {
    commands.emplace_back(command_line);
    output_files.push_back(options.output_file);
    limits.push_back(command_limit_seconds(options));
    CommandResult result = action ? action(command_line) : CommandResult{.started = true};
    if (result.limit_seconds == 0) result.limit_seconds = limits.back();
    return result;
  }
  /// Quotes as cmd.exe needs it, or as /bin/sh does when sh_quoting is set.
  std::string quote_argument(std::string_view value) override {
    return sh_quoting ? quote_for_sh(value) : quote_for_cmd(value);
  }
  std::vector<std::string> commands;
  /// The output file of each command (empty: the console).
  std::vector<std::string> output_files;
  /// The time limit of each command, in seconds.
  std::vector<int> limits;
  /// What running a command does and how it ends; none: nothing, and it ends with 0.
  std::function<CommandResult(std::string_view)> action;
  bool sh_quoting = false;
};

/// A system log that keeps the events written to it; its source stands as a test sets it.
class RecordingSystemLog : public SystemLog {
 public:
  EventSource register_source(OsError& error) override {
    ++registrations;
    error = source_error;
    return source;
  }
  OsError write(const SystemEvent& event) override {
    events.push_back(event);
    return write_error;
  }
  std::vector<SystemEvent> events;
  int registrations = 0;
  EventSource source = EventSource::Known;
  OsError source_error;
  OsError write_error;
};

/// A complete scripted system over the real files of this build.
struct ScriptedSystem {
  ScriptedClock clock;
  ScriptedConsole console{clock};
  RecordingShell shell;
  RecordingSystemLog system_log;
  System system() { return System{native_files(), clock, console, shell, &system_log}; }
};

}  // namespace platform::scripted
