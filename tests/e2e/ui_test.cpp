// The screen layer end to end: a door on it (tests/e2e/ui_door_main.cpp)
// with its caller on a socket pair, whose screen libvterm draws from the
// bytes on the wire, compared cell by cell (character, colours, bold,
// blink) with the kit's own model of the screen, which is also what the
// sysop's screen shows.
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

namespace {

const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";
const std::string kHome = "\x1b[H", kEnd = "\x1b[F", kIns = "\x1b[2~", kDel = "\x1b[3~";
const std::string kPgUp = "\x1b[5~", kPgDn = "\x1b[6~";

// A cell as the kit's model holds it: a code page 437 byte and a PC text
// attribute.
struct ModelCell {
  int ch = ' ';
  int attr = 0x07;
  bool operator==(const ModelCell& o) const { return ch == o.ch && attr == o.attr; }
};

// The rows the door has: the sysop's status bar takes the model's 25th.
constexpr int kDoorRows = 24;

// A screen of 80 by 25 cells and a cursor (1-based).
struct Snapshot {
  int col = 0, row = 0;
  std::vector<ModelCell> cells = std::vector<ModelCell>(80 * 25);
  const ModelCell& At(int c, int r) const { return cells[static_cast<size_t>((r - 1) * 80 + c - 1)]; }
  // Row r's characters as text (code page 437 bytes).
  std::string Text(int r) const {
    std::string s;
    for (int c = 1; c <= 80; ++c) s.push_back(static_cast<char>(At(c, r).ch));
    return s;
  }
  // The door's rows only: the model's last row is the sysop's status bar.
  bool operator==(const Snapshot& o) const {
    return col == o.col && row == o.row &&
           std::equal(cells.begin(), cells.begin() + 80 * kDoorRows, o.cells.begin());
  }
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  os << "cursor " << s.col << "," << s.row << "\n";
  for (int r = 1; r <= 25; ++r) {
    os << s.Text(r) << " |";
    for (int c = 1; c <= 80; ++c) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", s.At(c, r).attr);
      os << hex;
    }
    os << "\n";
  }
  return os;
}

// The model as the door dumped it.
bool ParseDump(const std::string& text, Snapshot& s) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word >> s.col >> s.row) || word != "cursor") return false;
  for (int r = 0; r < 25; ++r) {
    std::string row;
    if (!(in >> row) || row.size() != 320) return false;
    for (int c = 0; c < 80; ++c) {
      s.cells[static_cast<size_t>(r * 80 + c)] = {std::stoi(row.substr(c * 4, 2), nullptr, 16),
                                                  std::stoi(row.substr(c * 4 + 2, 2), nullptr, 16)};
    }
  }
  return true;
}

// The caller's terminal: libvterm, 80 by 25, reading UTF-8 (the door runs
// with /UTF8, so that every code page 437 glyph arrives as itself).
class CallerScreen {
 public:
  CallerScreen() : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~CallerScreen() { vterm_free(vt_); }
  void Feed(const std::string& bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  }
  // The screen as PC cells: ANSI colour n is PC colour kPc[n]; bold is the
  // bright bit; never-set colours are the terminal's grey on black.
  Snapshot Now() const {
    static const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    Snapshot s;
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    s.col = cursor.col + 1;
    s.row = cursor.row + 1;
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        auto index = [](const VTermColor& colour, int fallback) {
          if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return fallback;
          return VTERM_COLOR_IS_INDEXED(&colour) ? static_cast<int>(colour.indexed.idx) : -1;
        };
        int fg = index(cell.fg, 7);
        int bg = index(cell.bg, 0);
        bool bold = cell.attrs.bold;
        if (fg >= 8) {
          fg -= 8;
          bold = true;
        }
        int attr = fg < 0 || bg < 0 || bg > 7 ? 0xFF
                                              : kPc[fg] | (bold ? 0x08 : 0) | kPc[bg] << 4 | (cell.attrs.blink ? 0x80 : 0);
        const uint32_t glyph = cell.chars[0];
        const int ch = glyph == 0 ? ' ' : glyph < 0x80 ? static_cast<int>(glyph) : Cp437FromUnicode(glyph);
        s.cells[static_cast<size_t>(r * 80 + c)] = {ch, attr};
      }
    }
    return s;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

class UiDoor : public testing::Test {
 protected:
  void TearDown() override {
    if (caller_ >= 0) close(caller_);
  }

  void Start(const std::vector<std::string>& args, const std::string& emulation = "1") {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[1];
    dir_.Write("door32.sys", Door32("2", std::to_string(fds[0]), "Mirela Oakhurst", "3", emulation));
    DoorOptions o;
    o.binary = UI_DOOR;
    o.args = args;
    o.args.push_back("/UTF8");
    o.args.push_back("/D" + dir_.File("door32.sys"));
    o.stdin_null = true;
    o.inherit_fds = {fds[0]};
    door_.Start(dir_, o);
    close(fds[0]);
  }

  void Type(const std::string& keys) { SendAll(caller_, keys); }

  // Reads the wire into the caller's screen until done says yes.
  bool Until(const std::function<bool()>& done, int timeout_ms = 10000) {
    return ReadUntil(caller_, wire_, [&] {
      screen_.Feed(wire_.substr(fed_));
      fed_ = wire_.size();
      return done();
    }, timeout_ms, 5);
  }
  bool Seen(const std::string& part) { return Until([&] { return Contains(wire_, part); }); }

  // The model of step n, once the door has dumped it; and, once the
  // caller's screen has caught up with it, that screen, which must match.
  Snapshot Step(int n) {
    Snapshot model;
    EXPECT_TRUE(WaitUntil([&] { return dir_.Exists("step" + std::to_string(n) + ".txt"); }, 10000))
        << "step " << n;
    EXPECT_TRUE(ParseDump(dir_.Read("step" + std::to_string(n) + ".txt"), model)) << "step " << n;
    Until([&] { return screen_.Now() == model; });
    EXPECT_EQ(screen_.Now(), model) << "step " << n << ": the caller's screen, then the model:\n" << model;
    return model;
  }

  DoorResult Finish() {
    ReadUntil(caller_, wire_, {}, 10000);
    return door_.Wait(10000);
  }

  TempDir dir_;
  DoorProcess door_;
  int caller_ = -1;
  std::string wire_;
  size_t fed_ = 0;
  CallerScreen screen_;
};

// A bar of the menu at column 10 (8 columns: the longest item and a space
// either side): the text, highlighted in white on blue or, when not, grey
// with the hot key in yellow.
bool Bar(const Snapshot& s, int row, const std::string& text, bool selected) {
  const std::string bar = (" " + text + "        ").substr(0, 8);
  for (int i = 0; i < 8; ++i) {
    const int want = selected ? 0x1F : (i == 1 ? 0x0E : 0x07);
    if (s.At(10 + i, row).ch != static_cast<unsigned char>(bar[i]) || s.At(10 + i, row).attr != want) return false;
  }
  return true;
}

// Each move of the highlight as the caller sees it, then the choice; the
// menu of two side by side starts on its second item and takes a hot key in
// lower case. The caller's screen and the model agree at the end.
TEST_F(UiDoor, ALightbarMenuMovesWithTheCursorKeysAndIsChosenWithEnterOrAHotKey) {
  Start({"menu"});
  const char* items[] = {"Apple", "Banana", "Cherry", "Quit"};
  auto highlighted = [&](int which) {
    return Until([&] {
      const Snapshot s = screen_.Now();
      for (int i = 0; i < 4; ++i) {
        if (!Bar(s, 3 + i, items[i], i == which)) return false;
      }
      return s.col == 10 && s.row == 3 + which;
    });
  };
  ASSERT_TRUE(highlighted(0)) << screen_.Now();
  const struct {
    std::string key;
    int to;
  } moves[] = {{kDown, 1}, {kDown, 2}, {kUp, 1}, {kEnd, 3}, {kHome, 0}, {kUp, 3}, {kRight, 0}, {kLeft, 3}, {"x", 3}};
  for (const auto& m : moves) {
    Type(m.key);
    EXPECT_TRUE(highlighted(m.to)) << "after " << m.key.substr(1) << "\n" << screen_.Now();
  }
  Type("\r");
  ASSERT_TRUE(Seen("[3]"));
  Type("y");
  const Snapshot s = Step(1);
  EXPECT_EQ(s.Text(10).substr(0, 9), " Yes  No ");
  EXPECT_EQ(s.At(2, 10).attr, 0x1F);  // chosen with its hot key: highlighted
  EXPECT_EQ(s.At(6, 10).attr, 0x07);
  EXPECT_EQ(s.Text(11).substr(0, 3), "[0]");
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
}

// A node message while the menu waits: written on its own rows below the
// menu, then the menu drawn again as it was (the highlight where the caller
// left it), and its keys go on; the door's next text comes below the notice.
TEST_F(UiDoor, ANodeMessageDuringTheMenuDrawsItAgain) {
  Start({"menu"});
  ASSERT_TRUE(Until([&] { return Bar(screen_.Now(), 3, "Apple", true); })) << screen_.Now();
  Type(kDown);
  ASSERT_TRUE(Until([&] { return Bar(screen_.Now(), 4, "Banana", true); })) << screen_.Now();
  const size_t before = wire_.size();
  dir_.Write("MSG3.TMP", "Hello from node 2\r\n");
  ASSERT_TRUE(Until([&] { return wire_.find("Hello from node 2", before) != std::string::npos; })) << wire_;
  EXPECT_TRUE(Until([&] {
    const Snapshot s = screen_.Now();
    return Bar(s, 3, "Apple", false) && Bar(s, 4, "Banana", true) && Bar(s, 5, "Cherry", false) &&
           Bar(s, 6, "Quit", false) && s.col == 10 && s.row == 4 &&
           s.Text(7).substr(0, 18) == "Hello from node 2 ";
  })) << screen_.Now();
  Type(kDown + "\r");
  EXPECT_TRUE(Seen("[2]")) << wire_;
  Type("y");
  const Snapshot s = Step(1);
  EXPECT_EQ(s.Text(7).substr(0, 18), "Hello from node 2 ");
  // The door's next text ("[2]") went below the notice, not over it.
  EXPECT_EQ(s.Text(8), std::string(80, ' ')) << s;
  EXPECT_TRUE(Bar(s, 3, "Apple", false) && Bar(s, 5, "Cherry", true) && Bar(s, 6, "Quit", false)) << s;
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
}

// A menu longer than the screen's room (30 items from row 3, 22 rows):
// the first 22 shown, then the window of items follows the highlight (End,
// PgUp, Up past its top), every bar exact, and the item chosen is the one
// highlighted.
TEST_F(UiDoor, AMenuLongerThanTheScreenScrollsWithTheHighlight) {
  Start({"long"});
  // Items first..first+21 on rows 3..24, the highlight on item chosen.
  auto shows = [&](int first, int chosen) {
    return Until([&] {
      const Snapshot s = screen_.Now();
      for (int row = 3; row <= kDoorRows; ++row) {
        const int item = first + row - 3;
        const std::string bar = std::string(item < 10 ? " Item 0" : " Item ") + std::to_string(item) + " ";
        if (s.Text(row).substr(9, 9) != bar) return false;
        for (int c = 10; c <= 18; ++c) {
          if (s.At(c, row).attr != (item == chosen ? 0x1F : 0x07)) return false;
        }
      }
      return s.col == 10 && s.row == 3 + chosen - first;
    });
  };
  ASSERT_TRUE(shows(1, 1)) << screen_.Now();
  const struct {
    std::string key;
    int first, chosen;
  } moves[] = {{kDown, 1, 2}, {kEnd, 9, 30}, {kPgUp, 8, 8}, {kUp, 7, 7}, {kPgDn, 8, 29}, {kHome, 1, 1}};
  for (const auto& m : moves) {
    Type(m.key);
    EXPECT_TRUE(shows(m.first, m.chosen)) << "after " << m.key.substr(1) << "\n" << screen_.Now();
  }
  Type(kUp + "\r");  // round to the last
  ASSERT_TRUE(Seen("[29]")) << wire_;
  // (No screen compared here: the line end below the menu's last row
  // scrolls the door's 24 rows, while this 25-row terminal moves down.)
  EXPECT_TRUE(WaitUntil([&] { return dir_.Exists("step1.txt"); }, 10000));
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
}

// A node message during a menu that reaches the screen's foot (no status
// bar: the door has the terminal's 25 rows): the notice scrolls the screen,
// the menu goes up with it, the bars scrolled off the top leave its window,
// and the highlight, the notice and the door's next text all stand where
// the caller's screen and the model say.
TEST_F(UiDoor, ANodeMessageBelowAMenuAtTheScreensFootScrollsTheMenuUp) {
  Start({"long", "/STATBAROFF"});
  auto bar = [](const Snapshot& s, int row, int item, bool selected) {
    const std::string text = std::string(item < 10 ? " Item 0" : " Item ") + std::to_string(item) + " ";
    return s.Text(row).substr(9, 9) == text && s.At(10, row).attr == (selected ? 0x1F : 0x07);
  };
  ASSERT_TRUE(Until([&] { return bar(screen_.Now(), 25, 23, false); })) << screen_.Now();
  Type(kDown);
  ASSERT_TRUE(Until([&] { return bar(screen_.Now(), 4, 2, true); })) << screen_.Now();
  dir_.Write("MSG3.TMP", "Hello from node 2\r\n");
  // Four rows scrolled: a line end to begin, the notice's three rows.
  EXPECT_TRUE(Until([&] {
    const Snapshot s = screen_.Now();
    for (int row = 2; row <= 21; ++row) {
      if (!bar(s, row, row + 1, false)) return false;
    }
    return bar(s, 1, 2, true) && s.Text(22).substr(0, 18) == "Hello from node 2 " && s.col == 10 && s.row == 1;
  })) << screen_.Now();
  Type(kUp);  // Item 01 comes back: the window moves down a row
  EXPECT_TRUE(Until([&] {
    const Snapshot s = screen_.Now();
    return bar(s, 1, 1, true) && bar(s, 2, 2, false) && bar(s, 21, 21, false) && s.Text(22).substr(0, 5) == "Hello" &&
           s.col == 10 && s.row == 1;
  })) << screen_.Now();
  Type("\r");
  ASSERT_TRUE(Seen("[0]"));
  const Snapshot s = Step(1);
  EXPECT_EQ(s.Text(22).substr(0, 18), "Hello from node 2 ");
  EXPECT_EQ(s.Text(25).substr(0, 3), "[0]");
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
}

// The same menus for an ASCII caller: numbered, hot keys in brackets, no
// escape byte; a number out of range is refused, a hot key answers with the
// item's number.
TEST_F(UiDoor, AnAsciiCallerGetsTheMenuNumbered) {
  Start({"menu"}, "0");
  ASSERT_TRUE(Seen("Your choice: "));
  Type("5x3");
  ASSERT_TRUE(Seen("[2]"));
  ASSERT_TRUE(Seen("Your choice: "));
  Type("n");
  ASSERT_TRUE(Seen("[1]"));
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
  EXPECT_EQ(wire_.find('\x1b'), std::string::npos) << wire_;
  EXPECT_TRUE(Contains(wire_, "Fruit:1) [A]pple\n\r2) [B]anana\n\r3) [C]herry\n\r4) [Q]uit\n\rYour choice: 3\n\r[2]"))
      << wire_;
  EXPECT_TRUE(Contains(wire_, "[2]1) [Y]es\n\r2) [N]o\n\rYour choice: 2\n\r[1]")) << wire_;
}

// A window over art and a second inside it, closed in turn: each close gives
// back the screen exactly as it was, on the caller's screen (compared with
// the model at every step) and on the sysop's (the viewer in tmux);
// closing the outer of two nested windows closes both.
TEST_F(UiDoor, AWindowClosedGivesBackExactlyWhatWasUnderIt) {
  REQUIRE_PROGRAM("tmux", "tmux");
  Start({"window"});
  const Snapshot art = Step(1);
  ASSERT_EQ(art.Text(1).substr(0, 8), "#1\xB1\xDB" "ab:x");
  ASSERT_EQ(art.Text(24).substr(0, 9), "last row ");
  // The sysop's screen, as the viewer in a terminal shows it: the door's
  // rows with their colours (the status bar's clock left out).
  TmuxSession viewer;
  ASSERT_TRUE(viewer.Start(dir_.path(), ShellQuoted(UI_DOOR) + " /WATCH3; sleep 60", 80, 25));
  ASSERT_TRUE(viewer.WaitForText("last row", 10000)) << viewer.Capture();
  auto sysop_rows = [&] {
    std::istringstream in(viewer.CaptureWithEscapes());
    std::string rows, line;
    for (int r = 0; r < kDoorRows && std::getline(in, line); ++r) rows += line + "\n";
    return rows;
  };
  const std::string art_view = sysop_rows();
  ASSERT_TRUE(Contains(art_view, "\x1b[")) << "no colours in the capture:\n" << art_view;
  Type(" ");
  const Snapshot outer = Step(2);
  EXPECT_EQ(outer.Text(5).substr(9, 40), "\xDA" + std::string(15, '\xC4') + " Outer " + std::string(16, '\xC4') + "\xBF");
  EXPECT_EQ(outer.At(10, 5).attr, 0x1F);
  EXPECT_EQ(outer.At(26, 5).attr, 0x1E);  // the title
  EXPECT_EQ(outer.Text(6).substr(10, 38), "inside the outer one" + std::string(18, ' '));
  EXPECT_EQ(outer.At(40, 6).attr, 0x17);
  EXPECT_EQ(outer.Text(16).substr(9, 40), "\xC0" + std::string(38, '\xC4') + "\xD9");
  EXPECT_EQ(outer.Text(17), art.Text(17));
  Type(" ");
  const Snapshot inner = Step(3);
  EXPECT_EQ(inner.At(30, 10).ch, 0xC9);
  EXPECT_EQ(inner.At(59, 17).ch, 0xBC);
  EXPECT_EQ(inner.At(59, 17).attr, 0x4E);
  Type(" ");
  EXPECT_EQ(Step(4), outer);
  Type(" ");
  EXPECT_EQ(Step(5), art);
  EXPECT_TRUE(WaitUntil([&] { return sysop_rows() == art_view; }, 10000))
      << "the sysop's screen after both windows closed:\n" << sysop_rows() << "before:\n" << art_view;
  Type(" ");
  const Snapshot whole = Step(6);
  EXPECT_EQ(whole.At(1, 1).ch, 0xDA);
  EXPECT_EQ(whole.At(80, 23).ch, 0xD9);  // a row short of the corner cell
  EXPECT_EQ(whole.Text(24), art.Text(24));
  EXPECT_TRUE(WaitUntil([&] { return sysop_rows() != art_view; }, 10000));  // the window shows
  Type(" ");
  EXPECT_EQ(Step(7), art);
  EXPECT_TRUE(WaitUntil([&] { return sysop_rows() == art_view; }, 10000)) << sysop_rows();
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
}

// A node message that scrolls the screen while a window is open: the window
// goes up with the screen, and its close gives back what was under it there
// (the art scrolled as the rest of it did), on the caller's screen as in
// the model.
TEST_F(UiDoor, AWindowClosedAfterTheScreenScrolledGivesBackTheScrolledArt) {
  // No status bar: the door has the terminal's 25 rows, so both scroll alike.
  Start({"scrolled", "/STATBAROFF"});
  const Snapshot art = Step(1);
  Type(" ");
  Step(2);
  dir_.Write("MSG3.TMP", "Hello from node 2\r\n");
  ASSERT_TRUE(Seen("Hello from node 2"));
  Type(" ");
  const Snapshot s = Step(3);
  // The notice began on the foot's row; the screen scrolled once for each
  // row below the row it now stands on.
  int up = 0;
  for (int row = 1; row <= 25; ++row) {
    if (s.Text(row).substr(0, 17) == "Hello from node 2") up = 25 - row;
  }
  ASSERT_GT(up, 0) << s;
  // Every cell of the art's rows that are still on the screen, under the
  // window's place too, stands up rows higher.
  for (int row = 1; row + up <= 23; ++row) {
    for (int col = 1; col <= 80; ++col) {
      EXPECT_EQ(s.At(col, row), art.At(col, row + up)) << "column " << col << ", row " << row << "\n" << s;
    }
  }
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
}

// The editor in a window of 28 by 8 inside (7 rows of text of at most 27
// characters, the status line below them), for at most 3 lines and 40
// bytes: a word wrapped, a character overwritten, a line deleted with
// Ctrl-Y, a line and characters past the limits refused with a beep, then
// saved from the menu with its hot key. The caller's screen matches the
// model with the editor open, and the window closed gives back the screen.
TEST_F(UiDoor, TheEditorWrapsOverwritesDeletesLinesKeepsItsLimitsAndSaves) {
  Start({"editor", "window"});
  ASSERT_TRUE(Seen(" Ins  Line 1/3  0/40 bytes")) << wire_;
  auto row_text = [&](int row) { return screen_.Now().Text(row).substr(5, 28); };
  auto pad = [](const std::string& s) { return s + std::string(28 - s.size(), ' '); };
  Type("the quick brown fox jumps over");
  ASSERT_TRUE(Until([&] { return row_text(5) == pad("over"); })) << screen_.Now();
  EXPECT_EQ(row_text(4), pad("the quick brown fox jumps"));
  EXPECT_EQ(screen_.Now().col, 10);
  EXPECT_EQ(screen_.Now().row, 5);
  Type("\rsecond" + kUp + kUp + kHome + kIns + "T" + kIns + kDown + "\x19");
  ASSERT_TRUE(Until([&] { return row_text(5) == pad("second"); })) << screen_.Now();
  EXPECT_EQ(row_text(4), pad("The quick brown fox jumps"));
  EXPECT_EQ(row_text(6), pad(""));
  const long bells = std::count(wire_.begin(), wire_.end(), '\x07');
  Type(kEnd + "\rx\ryyyyyyy");
  ASSERT_TRUE(Until([&] { return Contains(screen_.Now().Text(11), "Line 3/3  40/40 bytes"); })) << screen_.Now();
  EXPECT_EQ(row_text(6), pad("xyyyyyy"));
  EXPECT_TRUE(Until([&] { return std::count(wire_.begin(), wire_.end(), '\x07') == bells + 2; }))
      << "a beep for the Enter past 3 lines and one for the 41st byte";
  Type("\x1b");
  ASSERT_TRUE(Until([&] { return Contains(screen_.Now().Text(6), "Save"); })) << screen_.Now();
  Type("s");
  const Snapshot editor = Step(1);
  EXPECT_EQ(editor.Text(4).substr(5, 28), pad("The quick brown fox jumps"));
  EXPECT_EQ(editor.At(6, 4).attr, 0x07);
  EXPECT_EQ(editor.At(6, 11).attr, 0x1F);
  Type(" ");
  const Snapshot after = Step(2);
  EXPECT_EQ(after.Text(1).substr(0, 16), "under the window");
  EXPECT_EQ(after.Text(3), std::string(80, ' '));
  EXPECT_EQ(after.Text(20).substr(0, 50), "[0]<The quick brown fox jumps><second><xyyyyyy>>> ");
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
}

// A node message while the editor waits: the text and the cursor drawn
// again as they were, the message on the status line until the next key,
// and the typing goes on.
TEST_F(UiDoor, ANodeMessageDuringTheEditorDrawsItAgainAndShowsItOnTheStatusLine) {
  Start({"editor"});
  ASSERT_TRUE(Until([&] { return screen_.Now().Text(2).substr(0, 7) == "and me "; })) << wire_;
  const Snapshot before = screen_.Now();
  const size_t sent = wire_.size();
  dir_.Write("MSG3.TMP", "Hello from node 2\r\n");
  ASSERT_TRUE(Until([&] { return wire_.find("Hello from node 2", sent) != std::string::npos; })) << wire_;
  auto same_but_status = [&](const Snapshot& s) {
    for (int r = 1; r < kDoorRows; ++r) {
      if (s.Text(r) != before.Text(r)) return false;
    }
    return s.col == before.col && s.row == before.row;
  };
  EXPECT_TRUE(Until([&] {
    const Snapshot s = screen_.Now();
    return same_but_status(s) && s.Text(kDoorRows).substr(0, 20) == " Hello from node 2  ";
  })) << screen_.Now();
  Type("!");
  EXPECT_TRUE(Until([&] { return screen_.Now().Text(2).substr(0, 8) == "and me! "; })) << screen_.Now();
  EXPECT_TRUE(Contains(screen_.Now().Text(kDoorRows), " Ins  Line 2/100")) << screen_.Now();
}

// On the whole screen: what the caller changed is dropped by Abort from the
// menu (reached with Ctrl-Z and moved to with the cursor keys), and the
// lines come back as they were.
TEST_F(UiDoor, TheEditorAbortedGivesBackTheLinesUnchanged) {
  Start({"editor"});
  ASSERT_TRUE(Until([&] { return screen_.Now().Text(1).substr(0, 8) == "keep me "; })) << wire_;
  EXPECT_EQ(screen_.Now().Text(2).substr(0, 7), "and me ");
  EXPECT_EQ(screen_.Now().row, 2);
  EXPECT_EQ(screen_.Now().col, 7);
  Type("\x19\x19zzz\x1a");
  ASSERT_TRUE(Until([&] { return Contains(screen_.Now().Text(12), "Abort"); })) << screen_.Now();
  EXPECT_EQ(screen_.Now().Text(1).substr(0, 4), "zzz ");
  Type(kDown + "\r");
  const Snapshot after = Step(1);
  EXPECT_EQ(after.Text(20).substr(0, 27), "[1]<keep me><and me>>>     ");
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
}

// An ASCII caller gets the line editor: numbered lines, a word past the
// width carried to the next line, /L lists, a line past the limit of 3
// refused, /S saves; no escape byte.
TEST_F(UiDoor, AnAsciiCallerGetsALineEditor) {
  Start({"editor", "small"}, "0");
  ASSERT_TRUE(Seen("1: ")) << wire_;
  std::string words;
  for (int i = 0; i < 14; ++i) words += "word ";
  Type(words + "carried on\r");
  ASSERT_TRUE(Seen("2: carried on\n\r3: ")) << wire_;
  Type("/l\r");
  ASSERT_TRUE(Seen("1: " + words.substr(0, words.size() - 1) + "\n\r2: carried on\n\r3: ")) << wire_;
  Type("more\rextra\r");
  ASSERT_TRUE(Seen("4: extra\n\rThe text is full")) << wire_;
  Type("/S\r");
  ASSERT_TRUE(Seen(">>"));
  Type(" ");
  EXPECT_EQ(Finish().exit_code, 0);
  EXPECT_EQ(wire_.find('\x1b'), std::string::npos) << wire_;
  EXPECT_TRUE(Contains(wire_, "<" + words.substr(0, words.size() - 1) + "><carried on><more>>>")) << wire_;
}

}  // namespace

}  // namespace quenderby
