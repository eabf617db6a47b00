"""A terminal screen as cells: the characters and colour attributes tmux holds for a pane,
read from `capture-pane -e`, and screen fixtures in the text format the C++ tests use
(tests/support/screen_fixture.h):

    # comment lines
    screen
    |<80 characters of row 0>|      25 rows
    attributes
    |<80 symbols of row 0>|         one symbol per cell, meaning given by the legend
    legend . 07 # 70                symbol, attribute in hex
    cursor 24 0                     optional: row, column

An attribute is the PC console's byte, background * 16 + foreground. A cell tmux leaves
out (blanks at the end of a row) is a blank in light grey on black (07), which is what the
program clears to.
"""

import re

ROWS, COLS = 25, 80
BLANK = (" ", 0x07)

# ANSI colour numbers (red 1, blue 4) to the PC console's (blue 1, red 4).
_PC_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
_SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells_of_capture(lines, rows=ROWS, cols=COLS):
    """The rows of `tmux capture-pane -p -e` as lists of (character, attribute)."""
    screen = []
    for line in list(lines)[:rows]:
        fg, bg = 7, 0
        row = []
        at = 0
        for m in _SGR.finditer(line + "\x1b[m"):
            row += [(ch, bg << 4 | fg) for ch in line[at:m.start()]]
            at = m.end()
            for code in [int(c) if c else 0 for c in m.group(1).split(";")]:
                if code == 0:
                    fg, bg = 7, 0
                elif 30 <= code <= 37:
                    fg = _PC_OF_ANSI[code - 30]
                elif 90 <= code <= 97:
                    fg = 8 + _PC_OF_ANSI[code - 90]
                elif code == 39:
                    fg = 7
                elif 40 <= code <= 47:
                    bg = _PC_OF_ANSI[code - 40]
                elif 100 <= code <= 107:
                    bg = 8 + _PC_OF_ANSI[code - 100]
                elif code == 49:
                    bg = 0
        screen.append((row + [BLANK] * cols)[:cols])
    while len(screen) < rows:
        screen.append([BLANK] * cols)
    return screen


def fixture_text(cells, cursor=None):
    """The screen in the fixture format (no comment lines)."""
    symbols = {}
    for row in cells:
        for _, attr in row:
            if attr not in symbols:
                symbols[attr] = ".#abcdefghijklmnopqrstuvwxyz"[len(symbols)]
    out = ["screen"] + ["|" + "".join(ch for ch, _ in row) + "|" for row in cells]
    out += ["attributes"] + ["|" + "".join(symbols[a] for _, a in row) + "|" for row in cells]
    out.append("legend " + " ".join(f"{s} {a:02X}" for a, s in symbols.items()))
    if cursor is not None:
        out.append(f"cursor {cursor[0]} {cursor[1]}")
    return "\n".join(out) + "\n"


def read_fixture(path):
    """(cells, cursor or None) of a fixture file."""
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if not line.startswith("#")]
    screen = [line[1:-1] for line in lines[1:1 + ROWS]]
    attrs = [line[1:-1] for line in lines[2 + ROWS:2 + 2 * ROWS]]
    rest = lines[2 + 2 * ROWS:]
    legend_words = rest[0].split()[1:]
    legend = {legend_words[i]: int(legend_words[i + 1], 16) for i in range(0, len(legend_words), 2)}
    cells = [[(ch, legend[s]) for ch, s in zip(text, symbols)] for text, symbols in zip(screen, attrs)]
    cursor = None
    for line in rest[1:]:
        if line.startswith("cursor "):
            cursor = tuple(int(x) for x in line.split()[1:3])
    return cells, cursor


def differences(got, want):
    """Readable list of the cells that differ; empty when the screens are equal."""
    out = []
    for r, (g_row, w_row) in enumerate(zip(got, want)):
        for c, (g, w) in enumerate(zip(g_row, w_row)):
            if g != w:
                out.append(f"({r}, {c}): got {g[0]!r} {g[1]:02X}, want {w[0]!r} {w[1]:02X}")
    return out
