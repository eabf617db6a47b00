// File and number helpers used all over the program.
#pragma once

#include <string>
#include <string_view>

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

/// "dd.mm.yyyy", the date text of every run.
std::string date_text(const platform::DateTime& t);
/// "hh:mm:ss" on the 24-hour clock.
std::string time_text(const platform::DateTime& t);

}  // namespace common
