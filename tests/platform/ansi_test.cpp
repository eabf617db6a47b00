/*
 * Checks the terminal layer: turning input bytes into key codes, reading cursor position reports,
 * and turning a screen image into ANSI output. decode_key takes a flag saying whether more bytes
 * may still arrive. It returns a status, a key and the number of bytes used, so a caller can work
 * through a buffer one key at a time. render compares the shown image (null for none) with the new
 * one and writes only what differs. scrolled_rows and scroll_up let a scrolled image be moved on
 * the terminal instead of redrawn.
 */
#include "platform/console_common.h"
#include "platform/posix/ansi.h"

#include <gtest/gtest.h>

namespace {

namespace key = platform::key;
using platform::posix::decode_key;
using platform::posix::Decoded;

TEST(DecodeKey, TerminalBytesToKeys) {
  // Each case gives NUL-terminated input, the key expected and how many bytes the decoder must
  // report as used; what only labels the trace.
  struct Case {
    const char* bytes;
    int want;
    std::size_t used;
    const char* what;
  };
  // Several spellings reach one key: xterm, vt220, rxvt and application mode. In the parameter
  // forms a modifier of 5 gives the Ctrl key and 2 (Shift) is dropped, so Shift+Home is plain
  // Home.
  const Case cases[] = {
      {"a", 'a', 1, "a letter"},
      {" ", ' ', 1, "blank"},
      {"\xc4\x85", 0xA5, 2, "a with ogonek, UTF-8 to code page 852"},
      {"\xc5\x81x", 0x9D, 2, "capital L with stroke, next byte left"},
      {"\xe2\x95\x94", 0xC9, 3, "a three-byte character (box corner)"},
      {"\r", key::kEnter, 1, "Enter as CR"},
      {"\n", key::kEnter, 1, "Enter as LF"},
      {"\x7f", key::kBackspace, 1, "Backspace as DEL"},
      {"\x08", key::kBackspace, 1, "Backspace as BS"},
      {"\t", key::kTab, 1, "Tab"},
      {"\x17", key::kCtrlW, 1, "Ctrl+W"},
      {"\x15", key::kCtrlU, 1, "Ctrl+U"},
      {"\x1b[A", key::kUp, 3, "up"},
      {"\x1b[B", key::kDown, 3, "down"},
      {"\x1b[C", key::kRight, 3, "right"},
      {"\x1b[D", key::kLeft, 3, "left"},
      {"\x1bOA", key::kUp, 3, "up, application mode"},
      {"\x1bOD", key::kLeft, 3, "left, application mode"},
      {"\x1b[H", key::kHome, 3, "Home, xterm"},
      {"\x1bOH", key::kHome, 3, "Home, application mode"},
      {"\x1b[1~", key::kHome, 4, "Home, vt220"},
      {"\x1b[7~", key::kHome, 4, "Home, rxvt"},
      {"\x1b[F", key::kEnd, 3, "End, xterm"},
      {"\x1b[4~", key::kEnd, 4, "End, vt220"},
      {"\x1b[8~", key::kEnd, 4, "End, rxvt"},
      {"\x1b[5~", key::kPageUp, 4, "Page Up"},
      {"\x1b[6~", key::kPageDown, 4, "Page Down"},
      {"\x1b[2~", key::kInsert, 4, "Ins"},
      {"\x1b[3~", key::kDelete, 4, "Del"},
      {"\x1b[Z", key::kShiftTab, 3, "Shift+Tab"},
      {"\x1b[1;5H", key::kCtrlHome, 6, "Ctrl+Home, xterm"},
      {"\x1b[1;5F", key::kCtrlEnd, 6, "Ctrl+End, xterm"},
      {"\x1b[7^", key::kCtrlHome, 4, "Ctrl+Home, rxvt"},
      {"\x1b[8^", key::kCtrlEnd, 4, "Ctrl+End, rxvt"},
      {"\x1b[4;5~", key::kCtrlEnd, 6, "Ctrl+End, vt220 with modifier"},
      {"\x1b[1;2H", key::kHome, 6, "Shift+Home is Home"},
      {"\x1b[1;5C", key::kCtrlRight, 6, "Ctrl+Right"},
      {"\x1b[1;5D", key::kCtrlLeft, 6, "Ctrl+Left"},
      {"\x1b[6~a", key::kPageDown, 4, "typed ahead: one key at a time"},
      {"\x1bx", key::kEsc, 1, "Esc followed by a key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // True means more bytes may still come; every case here is complete, so the flag changes
    // nothing.
    const Decoded d = decode_key(c.bytes, true);
    EXPECT_EQ(Decoded::Key, d.status);
    EXPECT_EQ(c.want, d.key);
    EXPECT_EQ(c.used, d.used);
  }
}

TEST(DecodeKey, LoneEscAndUnfinishedSequences) {
  // While more may come, a prefix waits; once the input is quiet, Esc is the key.
  for (const char* prefix : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xc4"}) {
    SCOPED_TRACE(prefix);
    // A prefix, or a UTF-8 lead byte without its continuation byte, must wait as Incomplete rather
    // than become a key too early.
    EXPECT_EQ(Decoded::Incomplete, decode_key(prefix, true).status);
  }
  for (const char* prefix : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO"}) {
    SCOPED_TRACE(prefix);
    const Decoded d = decode_key(prefix, false);
    EXPECT_EQ(Decoded::Key, d.status);
    EXPECT_EQ(key::kEsc, d.key);
    EXPECT_EQ(1u, d.used) << "the rest comes out as keys of its own";
  }
  EXPECT_EQ(Decoded::Ignored, decode_key("\xc4", false).status) << "cut UTF-8";
}

TEST(DecodeKey, UnknownInputIsDroppedWhole) {
  struct Case {
    const char* bytes;
    std::size_t used;
    const char* what;
  };
  // Unknown sequences are consumed whole, so their tails never come out as typed letters. An
  // overlong encoding drops only its first byte; the next call then meets a stray continuation
  // byte, also ignored.
  const Case cases[] = {
      {"\x1b[15~", 5, "F5"},
      {"\x1bOP", 3, "F1"},
      {"\x1b[[A", 4, "F1, Linux console"},
      {"\x1b[200~", 6, "bracketed paste start"},
      {"\x1b[12;40R", 8, "a cursor report when none was asked"},
      {"\x80", 1, "stray continuation byte"},
      {"\xff", 1, "invalid lead byte"},
      {"\xe2\x82\xac", 3, "euro sign, not in the code page"},
      {"\xc0\x80", 1, "overlong encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode_key(c.bytes, true);
    EXPECT_EQ(Decoded::Ignored, d.status);
    EXPECT_EQ(c.used, d.used);
  }
}

TEST(CursorReport, Parsed) {
  // Rows and columns come 1-based and are returned 0-based: 12;40 gives (11, 39) with 8 bytes
  // used, leaving the trailing x to the key decoder.
  const auto r = platform::posix::parse_cursor_report("\x1b[12;40Rx");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::make_pair(11, 39), r->first);
  EXPECT_EQ(8u, r->second);
  // No result for an unfinished report, for one not at the start of the input, or for an empty row
  // field.
  EXPECT_FALSE(platform::posix::parse_cursor_report("\x1b[12;40"));
  EXPECT_FALSE(platform::posix::parse_cursor_report("\x1b[A\x1b[1;1R"));
  EXPECT_FALSE(platform::posix::parse_cursor_report("\x1b[;40R"));
}

TEST(Render, ColoursAndGlyphs) {
  // The attribute's low nibble is the foreground and the high nibble the background: 0x1F gives 15
  // as bright white 97 and 1 as blue 44. Each sequence starts with 0 so nothing from an earlier
  // attribute carries over.
  EXPECT_EQ("\x1b[0;37;40m", platform::posix::sgr_of_attr(0x07));
  EXPECT_EQ("\x1b[0;30;47m", platform::posix::sgr_of_attr(0x70));
  EXPECT_EQ("\x1b[0;97;44m", platform::posix::sgr_of_attr(0x1F)) << "white on blue";
  EXPECT_EQ("\x1b[0;94;40m", platform::posix::sgr_of_attr(0x09)) << "bright blue";
  EXPECT_EQ("\x1b[0;33;101m", platform::posix::sgr_of_attr(0xC6)) << "brown on bright red";
  // Cell bytes are code page values drawn as UTF-8; 0x01 gets a visible glyph and 0x00 a blank.
  EXPECT_EQ("╔", platform::posix::glyph_of_cell(0xC9));
  EXPECT_EQ("ą", platform::posix::glyph_of_cell(0xA5));
  EXPECT_EQ("☺", platform::posix::glyph_of_cell(0x01)) << "no control byte reaches the terminal";
  EXPECT_EQ(" ", platform::posix::glyph_of_cell(0x00));
}

TEST(Render, OnlyWhatChangedIsWritten) {
  platform::ScreenImage before;
  const std::string full = platform::posix::render(nullptr, before);
  EXPECT_NE(std::string::npos, full.find("\x1b[2J"));

  EXPECT_EQ("", platform::posix::render(&before, before)) << "nothing changed, nothing written";

  platform::ScreenImage now = before;
  now.at(3, 10) = {'A', 0x1F};
  now.at(3, 11) = {'B', 0x1F};
  now.at(24, 79) = {0xC9, 0x07};
  now.cursor_row = 24;
  now.cursor_col = 0;
  const std::string diff = platform::posix::render(&before, now);
  // Cells are 0-based and moves 1-based, so (3, 10) becomes 4;11. A and B share one attribute and
  // one move. The cursor stays hidden while drawing, then goes to (24, 0) and is shown again.
  EXPECT_EQ(
      "\x1b[?25l"
      "\x1b[4;11H\x1b[0;97;44mAB"
      "\x1b[25;80H\x1b[0;37;40m╔"
      "\x1b[25;1H\x1b[?25h",
      diff);

  platform::ScreenImage hidden = now;
  hidden.cursor_visible = false;
  hidden.cursor_large = true;
  // Only cursor state changed: the shape sequence for the large cursor, then hiding, with no
  // cursor move.
  EXPECT_EQ("\x1b[2 q\x1b[?25l", platform::posix::render(&now, hidden));
}

void put_row(platform::ScreenImage& image, int row, std::string_view text) {
  // Only the character byte is set; attributes and columns past the text keep what the image held.
  for (std::size_t c = 0; c < text.size(); ++c) image.at(row, static_cast<int>(c)).ch =
      static_cast<std::uint8_t>(text[c]);
}

TEST(Render, ScrolledScreenIsScrolledOnTheTerminal) {
  platform::ScreenImage before;
  for (int r = 0; r < platform::kRows; ++r) put_row(before, r, "line " + std::to_string(r));
  struct Case {
    int shift;            // how far the program scrolled its screen
    int overwrite_row;    // a row written afterwards (-1: none)
    int want;
    const char* what;
  };
  const Case cases[] = {
      {0, -1, 0, "nothing scrolled"},
      {0, 7, 0, "a row changed in place"},
      {1, -1, 1, "one line"},
      {3, 10, 3, "three lines, then a row written over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScreenImage now;
    for (int r = 0; r < platform::kRows; ++r)
      put_row(now, r, "line " + std::to_string(r + c.shift));
    if (c.overwrite_row >= 0) put_row(now, c.overwrite_row, "written over");
    // An overwritten row still leaves enough matching rows for the shift to be found.
    EXPECT_EQ(c.want, platform::scrolled_rows(before, now));
  }

  platform::ScreenImage blank;
  platform::ScreenImage one_line = blank;
  put_row(one_line, 24, "new");
  // Rows blank in both images match at any shift, so they cannot prove a scroll.
  EXPECT_EQ(0, platform::scrolled_rows(blank, one_line)) << "blank rows prove nothing";

  // Scrolling the terminal by two rows: only the two new rows are drawn afterwards.
  platform::ScreenImage now;
  for (int r = 0; r < platform::kRows; ++r) put_row(now, r, "line " + std::to_string(r + 2));
  platform::ScreenImage shown = before;
  // scroll_up resets attributes, moves to the bottom row and writes one newline per line. The
  // render that follows, given shown as the old image, draws only the two new bottom rows.
  EXPECT_EQ("\x1b[0m\x1b[25;1H\n\n", platform::posix::scroll_up(shown, 2));
  const std::string rest = platform::posix::render(&shown, now);
  EXPECT_NE(std::string::npos, rest.find("\x1b[24;1H\x1b[0;37;40mline 25")) << rest;
  EXPECT_NE(std::string::npos, rest.find("\x1b[25;1Hline 26")) << rest;
  EXPECT_EQ(std::string::npos, rest.find("line 24")) << "rows that moved are not drawn again";
}

}  // namespace
