// File and number helpers used all over the program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace common {

/// FILE_X: does the file exist, however the name is spelt (letter case, stray blanks).
bool FILE_X(platform::Files& files, std::string_view name);

/// USUN_SPACJE ("remove spaces"): the text without its blanks (code 32 only).
std::string USUN_SPACJE(std::string_view text);

/// STR2: a whole number as two digits with a leading zero; "00" for 0 and above 99.
std::string STR2(long n);

/// True when the text has no characters other than blanks, tabs, CR and LF.
bool is_empty_text(std::string_view text);

/// The text without leading and trailing blanks.
std::string trim(std::string_view text);

/// Letters a-z turned into capitals; every other byte kept.
std::string upper(std::string_view text);
/// Letters A-Z turned into small letters; every other byte kept.
std::string lower(std::string_view text);

/// The text padded with blanks or cut to exactly width characters.
std::string pad(std::string_view text, std::size_t width);

/// Characters from..to of a text, counted from 1 as the system's texts are (a part
/// beyond the end is simply absent).
std::string chars(std::string_view text, std::size_t from, std::size_t to);

/// The ending of every temporary file of this program: an archive or a copy is written
/// under its final name followed by this, and renamed to its final name only when whole.
/// A run removes the files so named that an earlier, killed run left.
constexpr std::string_view kTempSuffix = ".ZKTMP";
/// The temporary name of a file: its final name followed by kTempSuffix.
std::string temp_name(std::string_view final_name);
/// True when a file name ends in kTempSuffix, in any letter case.
bool is_temp_name(std::string_view name);
/// Writes a small file whole or not at all: the text under temp_name(name), flushed, then
/// renamed over `name` (Files::replace). A failure removes the temporary file, leaves
/// whatever stood under `name` and answers the error.
platform::OsError write_whole(platform::Files& files, const std::string& name,
                              std::string_view text);
/// As write_whole, the text written to the open temporary file by `write`, in as many
/// pieces as it likes (a file too long to be made whole in memory first); an error it
/// answers fails the write the same way.
platform::OsError write_whole(platform::Files& files, const std::string& name,
                              const std::function<platform::OsError(platform::File&)>& write);

// The text of the program's small state files: lines of words, the last word of a line
// a file name that may hold blanks.

/// The lines of a text, each ended by LF (a CR before it dropped); nothing when the last
/// line has no LF (a file cut short).
std::optional<std::vector<std::string_view>> text_lines(std::string_view text);
/// The words of a line split at single blanks, at most `count`: the last takes the rest
/// of the line.
std::vector<std::string_view> words(std::string_view line, std::size_t count);
/// A whole number written as 1 to 15 digits and nothing else; false for any other text.
bool whole_number(std::string_view text, long long& out);

/// " (DOS Error n)" after a text that names a failure, or nothing for error 0.
std::string dos_error(int code);

/// Why a name that is no regular file is not read, in a few words for the log: "a folder,
/// not a file", "a FIFO, not a file", "a device, not a file", "a symbolic link, not
/// followed", "not a regular file" (anything else).
std::string_view not_a_file_text(platform::EntryKind kind);

/// "dd.mm.yyyy", the date text of every run.
std::string date_text(const platform::DateTime& t);
/// "hh:mm:ss" on the 24-hour clock.
std::string time_text(const platform::DateTime& t);

}  // namespace common
