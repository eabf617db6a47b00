/*
 * Turns a screen image into a text fixture and checks a screen against one. fixture_text writes
 * the 25 rows as UTF-8 between bars, then one attribute symbol per cell, a legend from symbol to
 * hex attribute, and the cursor. parse reads that format back into a Fixture and stops at the
 * first error. screen_diff parses the fixture at a path and compares it cell by cell. When
 * ZIPKOPIA_UPDATE_FIXTURES begins with '1', screen_diff instead rewrites the file from the screen,
 * keeping its '#' lines.
 */
#include "support/screen_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/cp852.h"
#include "support/screen_text.h"

namespace testing_support {
namespace {

using platform::kCols;
using platform::kRows;

// Symbols for the attributes this program uses, so that fixtures read alike.
const std::vector<std::pair<char, std::uint8_t>> kKnownSymbols = {
    {'.', 0x07}, {'#', 0x70}, {'W', 0x0F}, {'w', 0x1F}, {'b', 0x19}, {'B', 0x09},
};
// Attributes without a known symbol take these in order, and the loop below skips any spare that
// is also a known symbol.
constexpr std::string_view kSpareSymbols = "abcdefghijklmnopqrstuvxyzACDEFGHIJKLMNOPQRSTUVXYZ";

// Two uppercase hex digits of the low byte, so 0x1F gives "1F"; three chars hold both digits and
// the terminator.
std::string hex2(unsigned value) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFFu);
  return buf;
}

// A cell as its quoted UTF-8 character and attribute, for instance 'A' 07.
std::string cell_text(const platform::Cell& cell) {
  std::string text = "'";
  text += platform::utf8_of_cp852(std::string(1, static_cast<char>(cell.ch)));
  text += "' ";
  text += hex2(cell.attr);
  return text;
}

struct Fixture {
  std::vector<std::string> comments;
  std::vector<std::string> rows;   // code page 852, 80 bytes each
  std::vector<std::string> attrs;  // symbols, 80 each
  std::map<char, std::uint8_t> legend;
  bool has_cursor = false;
  int cursor_row = 0, cursor_col = 0;
  bool cursor_visible = true;
  std::string error;
};

// The text between the two bars of a row line.
bool bar_content(const std::string& line, std::string& out) {
  // Even "||" passes here, with empty content, and is then rejected by the row-length check.
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return false;
  out = line.substr(1, line.size() - 2);
  return true;
}

Fixture parse(std::istream& in) {
  Fixture f;
  std::string line;
  enum { None, Screen, Attrs } section = None;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    // Dropping a trailing carriage return lets files with CRLF endings parse like LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = "line " + std::to_string(line_no) + ": ";
    if (line.empty()) continue;
    // Comment lines are kept so that an update can write them back above the new content.
    if (line[0] == '#') {
      f.comments.push_back(line);
      continue;
    }
    if (line == "screen") { section = Screen; continue; }
    if (line == "attributes") { section = Attrs; continue; }
    std::istringstream words(line);
    std::string word;
    words >> word;
    // Symbol-hex pairs are read until the words run out, and a later pair for the same symbol
    // wins. Resetting the section makes a bar line after the legend an error.
    if (word == "legend") {
      std::string symbol, hex;
      while (words >> symbol >> hex) {
        if (symbol.size() != 1) { f.error = where + "legend symbol must be one character"; return f; }
        f.legend[symbol[0]] = static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16));
      }
      section = None;
      continue;
    }
    if (word == "cursor") {
      std::string shown;
      words >> f.cursor_row >> f.cursor_col >> shown;
      f.has_cursor = true;
      // Any word but "hidden", or none at all, leaves the cursor visible.
      f.cursor_visible = shown != "hidden";
      section = None;
      continue;
    }
    std::string content;
    if (section == None || !bar_content(line, content)) {
      f.error = where + "unexpected text: " + line;
      return f;
    }
    if (section == Screen) {
      // Converting to code page 852 first counts the width in screen cells, not in UTF-8 bytes.
      const std::string bytes = platform::cp852(content);
      if (bytes.size() != static_cast<std::size_t>(kCols)) {
        f.error = where + "a screen row must hold 80 characters, this one holds " +
                  std::to_string(bytes.size());
        return f;
      }
      f.rows.push_back(bytes);
    } else {
      if (content.size() != static_cast<std::size_t>(kCols)) {
        f.error = where + "an attribute row must hold 80 symbols";
        return f;
      }
      f.attrs.push_back(content);
    }
  }
  // Row counts are checked only at the end, so too many rows fail as well as too few.
  if (f.rows.size() != static_cast<std::size_t>(kRows) ||
      f.attrs.size() != static_cast<std::size_t>(kRows))
    f.error = "the fixture must hold 25 screen rows and 25 attribute rows";
  return f;
}

}  // namespace

// Each attribute takes its known symbol or else the next free spare, in order of first appearance
// in row-major order. When spares run out it gets '?'.
std::string fixture_text(const platform::ScreenImage& screen) {
  std::map<std::uint8_t, char> symbol_of;
  for (const auto& [symbol, attr] : kKnownSymbols) symbol_of[attr] = symbol;
  std::size_t spare = 0;
  std::map<std::uint8_t, char> in_use;
  for (const auto& cell : screen.cells) {
    if (in_use.count(cell.attr)) continue;
    auto known = symbol_of.find(cell.attr);
    char symbol = '?';
    if (known != symbol_of.end()) {
      symbol = known->second;
    } else {
      // The next spare symbol that no known attribute uses.
      while (spare < kSpareSymbols.size()) {
        const char candidate = kSpareSymbols[spare++];
        bool taken = false;
        for (const auto& entry : kKnownSymbols) taken = taken || entry.first == candidate;
        if (!taken) {
          symbol = candidate;
          break;
        }
      }
    }
    in_use[cell.attr] = symbol;
  }
  std::string out = "screen\n";
  for (int r = 0; r < kRows; ++r) {
    out += '|';
    out += platform::utf8_of_cp852(row_chars(screen, r));
    out += "|\n";
  }
  out += "attributes\n";
  for (int r = 0; r < kRows; ++r) {
    std::string row;
    for (int c = 0; c < kCols; ++c) row.push_back(in_use[screen.at(r, c).attr]);
    out += "|" + row + "|\n";
  }
  out += "legend";
  // The legend lists attributes in ascending order because the map is keyed by attribute.
  for (const auto& [attr, symbol] : in_use) out += std::string(" ") + symbol + " " + hex2(attr);
  out += "\ncursor " + std::to_string(screen.cursor_row) + " " +
         std::to_string(screen.cursor_col) + (screen.cursor_visible ? " visible" : " hidden") +
         "\n";
  return out;
}

std::string screen_diff(const platform::ScreenImage& screen, const std::string& fixture_path) {
  std::ifstream in(fixture_path, std::ios::binary);
  const bool readable = static_cast<bool>(in);
  Fixture f;
  if (readable) f = parse(in);
  // Updating ignores parse errors and unreadable files, keeps only the '#' lines and returns empty
  // so the test passes.
  if (const char* update = std::getenv("ZIPKOPIA_UPDATE_FIXTURES"); update && *update == '1') {
    std::ofstream out(fixture_path, std::ios::binary | std::ios::trunc);
    for (const auto& comment : f.comments) out << comment << "\n";
    out << fixture_text(screen);
    return {};
  }
  if (!readable) return "cannot read fixture " + fixture_path;
  if (!f.error.empty()) return fixture_path + ": " + f.error;

  std::string report;
  int differing = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      // Indexing is within bounds because parse left the error empty only with 25 rows of 80 in
      // both sections.
      const char symbol = f.attrs[r][c];
      const auto known = f.legend.find(symbol);
      if (known == f.legend.end()) {
        return fixture_path + ": symbol '" + std::string(1, symbol) + "' is not in the legend";
      }
      const platform::Cell want{static_cast<std::uint8_t>(f.rows[r][c]), known->second};
      const platform::Cell& got = screen.at(r, c);
      if (want == got) continue;
      // Only the first 40 differing cells are described, but all of them are counted; 45
      // differences give 40 lines and "... 5 more cells".
      if (++differing <= 40) {
        report += "  (" + std::to_string(r) + ", " + std::to_string(c) + "): expected " +
                  cell_text(want) + ", got " + cell_text(got) + "\n";
      }
    }
  }
  if (differing > 40) report += "  ... " + std::to_string(differing - 40) + " more cells\n";
  // The cursor is compared only when the fixture has a cursor line.
  if (f.has_cursor &&
      (f.cursor_row != screen.cursor_row || f.cursor_col != screen.cursor_col ||
       f.cursor_visible != screen.cursor_visible)) {
    report += "  cursor: expected " + std::to_string(f.cursor_row) + " " +
              std::to_string(f.cursor_col) + (f.cursor_visible ? " visible" : " hidden") +
              ", got " + std::to_string(screen.cursor_row) + " " +
              std::to_string(screen.cursor_col) +
              (screen.cursor_visible ? " visible" : " hidden") + "\n";
  }
  // A cursor-only mismatch still reports, saying 0 cells; the full text of the screen is appended
  // so it can be pasted as the new fixture.
  if (report.empty()) return {};
  return "screen differs from " + fixture_path + " in " + std::to_string(differing) +
         " cells:\n" + report + "the screen got:\n" + fixture_text(screen);
}

}  // namespace testing_support
