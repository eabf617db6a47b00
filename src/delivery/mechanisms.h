// The two mechanisms delivery works through: writing a small text file through the line
// output, and running an outside command through the command interpreter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/run_context.h"
#include "console/terminal.h"
#include "platform/platform.h"

namespace delivery {

/// The bytes of a text file as the line output writes them: write() puts text where the
/// last output ended, new_line() puts CR LF and then its text. Nothing else is added, so
/// a file ends with a line break only when its last operation is a new_line() without
/// text.
class LineText {
 public:
  LineText& write(std::string_view text) {
    bytes_ += text;
    return *this;
  }
  LineText& new_line(std::string_view text = {}) {
    bytes_ += "\r\n";
    bytes_ += text;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

/// The text-file mechanism: the line output is switched off for the screen, the file is
/// made new in the data directory and gets exactly the given bytes, and the line output
/// is switched back on. Whatever stood under the name, a file or a link, is removed
/// first and never written through (OpenMode::CreateNew; a file holding a secret is
/// made with CreateNewPrivate). A file that cannot be created brings up the general error
/// report (2014 "Create error", Retry and Default), a write that fails likewise (2016
/// "Write error"). True when the file was written; false after Default.
bool write_text_file(platform::Files& files, console::Terminal& term,
                     const common::RunContext& run, std::string_view name, const LineText& text,
                     platform::OpenMode how = platform::OpenMode::CreateNew);

/// A file that holds a secret (an FTP script) for as long as this lives: guarded, so that
/// a program ended from outside deletes it, and deleted when this ends, however the
/// scope is left (an error report answered Quit included). It stands in the data
/// directory under its name, or, when it cannot be written there, in the system's
/// temporary folder as "zipkopia-" and its name (name() then is that full path).
class SecretFile {
 public:
  SecretFile(platform::Files& files, std::string_view name);
  ~SecretFile();
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;
  const std::string& name() const { return name_; }
  /// The name in the data directory, wherever the file stands.
  const std::string& data_name() const { return data_name_; }

  /// Writes the text into the file, made new and owner-only (CreateNewPrivate), through
  /// write_text_file in the data directory; when the error report there is answered
  /// Default (a full disk without a terminal), into the temporary folder instead,
  /// quietly. False when neither took it.
  bool write(console::Terminal& term, const common::RunContext& run, const LineText& text);
  /// From now on the file is the one in the temporary folder (what stood under the data
  /// directory's name is deleted). False when the system has no temporary folder.
  bool move_to_temp_folder();
  bool in_temp_folder() const;

 private:
  platform::Files& files_;
  const std::string data_name_;
  std::string name_;
};

/// The command mechanism: runs one command line through the command interpreter and waits
/// for it, at most limit_seconds (0: the shell's time limit). The screen is brought up to date first and
/// the console handed to the command, so that what it prints stays where it printed it;
/// afterwards the cursor is taken from where the command left it. The screen is not
/// redrawn. Answers how the command ended.
platform::CommandResult run_command(platform::Shell& shell, console::Terminal& term,
                                    std::string_view line, int limit_seconds = 0);

/// How a command ended, for the run log: "exit status N", "still running at the time
/// limit of N seconds, ended" (the limit it ran under), or "could not be started".
std::string outcome_text(const platform::CommandResult& result);

/// A value for a command line: hands it to the interpreter's quoting, keeping leading
/// and trailing blanks outside the quotes, where they only separate arguments. A NUL
/// byte, which would cut the line short, stands as a blank.
std::string argument(platform::Shell& shell, std::string_view value);

/// The lines of what an outside program printed, without their line ends (LF or CR LF)
/// and trailing blanks.
std::vector<std::string_view> output_lines(std::string_view text);

/// A value for a line of a client script: line breaks and NUL bytes as blanks, so that
/// the value can neither start a command of its own nor cut the line.
std::string script_value(std::string_view value);

}  // namespace delivery
