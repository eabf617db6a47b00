// The two mechanisms delivery works through: writing a small text file through the line
// output, and running an outside command through the command interpreter.
#pragma once

#include <string>
#include <string_view>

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
/// created anew in the data directory (an existing one overwritten) and gets exactly the
/// given bytes, and the line output is switched back on. A file that cannot be created
/// brings up the general error report (2014 "Create error", Retry and Default), a write
/// that fails likewise (2016 "Write error"). True when the file was written; false after
/// Default.
bool write_text_file(platform::Files& files, console::Terminal& term, std::string_view name,
                     const LineText& text);

/// The command mechanism: runs one command line through the command interpreter and waits
/// for it without a time limit. The screen is brought up to date first and the console
/// handed to the command, so that what it prints stays where it printed it; afterwards the
/// cursor is taken from where the command left it. The screen is not redrawn. The outcome
/// is not examined; an interpreter that cannot be started skips the command silently.
void run_command(platform::Shell& shell, console::Terminal& term, std::string_view line);

/// A value for a command line: hands it to the interpreter's quoting, keeping leading
/// and trailing blanks outside the quotes, where they only separate arguments.
std::string argument(platform::Shell& shell, std::string_view value);

}  // namespace delivery
