#!/usr/bin/env python3
"""Builds the door's own ANSI screens (data/GHOULINT.ANS, GHMENU.ANS,
GHOULINF.ANS): CP437 block and box art of a graveyard, in colour, 80 columns
by at most 24 rows, so they fit the caller's 80x24 screen. Every row stays
within column 79 and ends in CR LF, except the last, so that no terminal
wraps or scrolls, whether it defers the wrap at column 80 or not. The byte
01h is the door's pause code: the intro and the information screen end with
one, so each stays on the screen until a key is pressed. No SAUCE record is
appended.

Run:  tools/make-screens.py [output-directory]   (default: data/)
"""
import os
import sys

ESC = "\x1b"
PAUSE = "\x01"
WIDTH = 79  # the last column is never written

# PC colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,
# 7 light grey, 8-15 their bright forms.
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def sgr(fg, bg=0, blink=False):
    parts = ["0"]
    if fg >= 8:
        parts.append("1")
    if blink:
        parts.append("5")
    parts.append(str(30 + ANSI_OF_PC[fg & 7]))
    parts.append(str(40 + ANSI_OF_PC[bg & 7]))
    return ESC + "[" + ";".join(parts) + "m"


class Screen:
    """Rows of (fg, bg, text) runs; text is Unicode drawn from CP437."""

    def __init__(self):
        self.rows = []

    def row(self, *runs):
        width = sum(len(t) for _, _, t in runs)
        if width > WIDTH:
            raise ValueError("row %d is %d wide: %r" % (len(self.rows) + 1, width, runs))
        self.rows.append(list(runs))

    def centred(self, fg, bg, text, fill_fg=0, fill_bg=0):
        left = (WIDTH - len(text)) // 2
        self.row((fill_fg, fill_bg, " " * left), (fg, bg, text))

    def encode(self, tail=""):
        if len(self.rows) > 24:
            raise ValueError("%d rows: more than the caller's 24" % len(self.rows))
        out = [ESC + "[0m" + ESC + "[2J" + ESC + "[1;1H"]
        for i, runs in enumerate(self.rows):
            cur = None
            for fg, bg, text in runs:
                if (fg, bg) != cur:
                    out.append(sgr(fg, bg))
                    cur = (fg, bg)
                out.append(text)
            out.append(ESC + "[0m")
            if i != len(self.rows) - 1:
                out.append("\r\n")
        out.append(tail)
        return "".join(out).encode("cp437")


# ---- a block font for the title ------------------------------------------

FONT = {
    "G": [" ████", "█    ", "█  ██", "█   █", " ███ "],
    "H": ["█   █", "█   █", "█████", "█   █", "█   █"],
    "O": [" ███ ", "█   █", "█   █", "█   █", " ███ "],
    "U": ["█   █", "█   █", "█   █", "█   █", " ███ "],
    "L": ["█    ", "█    ", "█    ", "█    ", "█████"],
    "R": ["████ ", "█   █", "████ ", "█  █ ", "█   █"],
    "N": ["█   █", "██  █", "█ █ █", "█  ██", "█   █"],
}
TITLE_COLOURS = [10, 10, 2, 2, 6]


def title_rows(screen, word, indent):
    for line in range(5):
        text = " ".join(FONT[c][line] for c in word)
        screen.row((0, 0, " " * indent), (TITLE_COLOURS[line], 0, text))


def graveyard(screen):
    """A moonlit skyline of tombstones, crosses and an iron fence."""
    def sky(left, moon, right):
        # the moon stands in columns 61-65
        screen.row((8, 0, left.ljust(60)), (14, 0, moon), (8, 0, right))
    sky("", " ▄█▄ ", "")
    sky("   ┼          ┼                  ┼             ┼", "█████", "     ┼")
    sky("  ▄█▄  ▄▄▄   ▄█▄    ▄▄▄▄▄   ▄▄  ▄█▄   ▄▄▄▄▄   ▄█▄   ▄▄", " ▀█▀ ", "    ▄█▄")
    screen.row((7, 0, "  █▓█ █▓▓▓█  █▓█   █RIP█  █▓▓█ █▓█  █RIP█   █▓█  █▓▓█        █▓▓▓█  █▓█"))
    screen.row((2, 0, "▒░"), (7, 0, "█▓█"), (2, 0, "░"), (7, 0, "█▓▓▓█"), (2, 0, "▒░"), (7, 0, "█▓█"),
               (2, 0, "▒░▒"), (7, 0, "█▓▓▓█"), (2, 0, "░▒"), (7, 0, "█▓▓█"), (2, 0, "░"), (7, 0, "█▓█"),
               (2, 0, "▒░"), (7, 0, "█▓▓▓█"), (2, 0, "▒░▒"), (7, 0, "█▓█"), (2, 0, "░▒"), (7, 0, "█▓▓█"),
               (2, 0, "▒░▒░▒░▒░"), (7, 0, "█▓▓▓█"), (2, 0, "▒░"), (7, 0, "█▓█"), (2, 0, "▒░▒░▒"))
    screen.row((6, 0, "╫═" * 39 + "╫"))
    screen.row((2, 0, ("▓▒▓▒░▓▒▓▓▒░▒" * 7)[:WIDTH]))


def box(screen, indent, width, lines, frame=4, fill=0):
    """A double-lined box with lines of (fg, text) inside, left aligned."""
    screen.row((0, 0, " " * indent), (frame, fill, "╔" + "═" * (width - 2) + "╗"))
    for fg, text in lines:
        pad = width - 4 - len(text)
        screen.row((0, 0, " " * indent), (frame, fill, "║ "), (fg, fill, text + " " * pad),
                   (frame, fill, " ║"))
    screen.row((0, 0, " " * indent), (frame, fill, "╚" + "═" * (width - 2) + "╝"))


def intro():
    s = Screen()
    s.row((0, 0, ""))
    title_rows(s, "GHOULRUN", 16)
    s.row((0, 0, ""))
    s.centred(12, 0, "The dead do not rest here.  Neither will you.")
    s.centred(7, 0, "One marker, one level, a crypt full of ghouls that shoot on sight.")
    s.row((0, 0, ""))
    graveyard(s)
    s.row((0, 0, ""))
    s.centred(8, 0, "─────────────────── ° ───────────────────")
    s.centred(15, 0, "The cemetery gate creaks open...  press any key")
    return s.encode(PAUSE)


def menu():
    s = Screen()
    title_rows(s, "GHOULRUN", 16)
    s.centred(8, 0, "▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄")
    s.row((0, 0, ""))
    entries = [
        ("P", "Play a game", "walk the graves, shoot the ghouls"),
        ("H", "High scores", "the ten who came back alive"),
        ("I", "Information", "how to play and which keys to use"),
        ("Q", "Quit", "back to the land of the living"),
    ]
    s.row((0, 0, " " * 12), (4, 0, "╔" + "═" * 54 + "╗"))
    for key, name, what in entries:
        s.row((0, 0, " " * 12), (4, 0, "║ "), (8, 0, "["), (14, 0, key), (8, 0, "] "),
              (15, 0, "%-12s" % name), (2, 0, "%-36s" % what), (4, 0, " ║"))
    s.row((0, 0, " " * 12), (4, 0, "╚" + "═" * 54 + "╝"))
    s.row((0, 0, ""))
    graveyard(s)
    s.row((0, 0, ""))
    s.row((0, 0, " " * 27), (7, 0, "Choose your fate "), (8, 0, "("), (14, 0, "P H I Q"),
          (8, 0, ")"), (7, 0, ": "))
    return s.encode()


def info():
    s = Screen()
    s.row((0, 0, " " * 22), (10, 0, "▓▒░ "), (15, 0, "HOW TO SURVIVE GHOULRUN"), (10, 0, " ░▒▓"))
    s.row((0, 0, ""))
    s.row((0, 0, " " * 2), (7, 0, "You are the "), (15, 0, "marker"),
          (7, 0, " on a walled graveyard of 21 rows by 75 columns. Ghouls"))
    s.row((0, 0, " " * 2), (7, 0, "wander the plots and fire along the rows and columns when they see you."))
    s.row((0, 0, " " * 2), (7, 0, "Your shots kill any ghoul they reach; theirs end your game. Every kill"))
    s.row((0, 0, " " * 2), (7, 0, "scores "), (14, 0, "10 points"),
          (7, 0, "; clear the level and your time is shown. The best ten"))
    s.row((0, 0, " " * 2), (7, 0, "scores are kept on the high-score list."))
    s.row((0, 0, ""))
    keys = [
        ("I  A  8", "move up"),
        ("M  B  2", "move down"),
        ("J  D  4", "move left"),
        ("K  C  6", "move right"),
        ("cursor keys", "move as well"),
        ("Space  Enter  5", "fire in the direction you last moved"),
        ("0  P", "pause the game"),
        ("R  Ctrl-L", "redraw the screen"),
        ("Q", "quit the game"),
    ]
    s.row((0, 0, " " * 10), (6, 0, "┌" + "─" * 58 + "┐"))
    for k, what in keys:
        s.row((0, 0, " " * 10), (6, 0, "│ "), (14, 0, "%-17s" % k), (8, 0, "■ "),
              (7, 0, "%-37s" % what), (6, 0, " │"))
    s.row((0, 0, " " * 10), (6, 0, "└" + "─" * 58 + "┘"))
    s.row((0, 0, ""))
    s.row((2, 0, "▓▒░▒▓▒░▒▓▒░▒▓▒░▒▓▒░  "), (8, 0, "┼"), (7, 0, " R.I.P. "), (8, 0, "┼"),
          (2, 0, "  ▓▒░▒▓▒░▒▓▒░▒▓▒░▒▓▒░▒▓▒░▒▓▒░▒▓▒░▒▓▒░▒▓"))
    s.row((0, 0, ""))
    s.centred(15, 0, "Press any key to return to the menu")
    return s.encode(PAUSE)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data")
    for name, data in (("GHOULINT.ANS", intro()), ("GHMENU.ANS", menu()), ("GHOULINF.ANS", info())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
