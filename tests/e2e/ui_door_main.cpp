// A door on the kit's screen layer for the end-to-end tests of menus,
// windows and the editor: the first parameter says what it does.
//   menu     a lightbar menu of four items, then one of two side by side
//   scrolled art, a window over it, the cursor at the foot while a key is
//            awaited (a node message there scrolls the screen), the window
//            closed
//   long     a lightbar menu of 30 items from row 3 (more than the screen
//            holds), its choice, a step
//   window   art, a window over it, a second inside, both closed; nested
//            windows closed by the outer one
//   editor   the message editor, then the lines it gave back: the second
//            parameter "window" for one in a window (3 lines, 40 bytes),
//            "small" for 3 lines on the whole screen, else the whole
//            screen starting from two lines
// At each step the door writes the kit's screen model to step<N>.txt (the
// cursor, then each row's cells as character and attribute in hex) and
// waits for a key, so a test compares the caller's screen with the model.
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"
#include "quenderby/door_kit.h"

using namespace quenderby;

namespace {

std::string mode;
std::string variant;
int step = 0;

void Dump() {
  const Screen& screen = console::TheScreen();
  std::string out = "cursor " + std::to_string(screen.CursorScreenCol()) + " " +
                    std::to_string(screen.CursorScreenRow()) + "\n";
  char hex[8];
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      const Cell& c = screen.At(col, row);
      std::snprintf(hex, sizeof hex, "%02X%02X", c.ch, c.attr);
      out += hex;
    }
    out += "\n";
  }
  const std::string name = "step" + std::to_string(++step) + ".txt";
  // Written whole, then renamed: a test never reads half a dump.
  if (FILE* f = std::fopen((name + ".tmp").c_str(), "w")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    std::rename((name + ".tmp").c_str(), name.c_str());
  }
}

// The model dumped, then a key awaited.
void Step() {
  Dump();
  DoorGetKey();
}

void Menu() {
  DoorClearScreen();
  DoorWrite("`0AFruit:");
  LightbarMenu menu;
  menu.x = 10;
  menu.y = 3;
  menu.items = {{"Apple", 'A'}, {"Banana", 'B'}, {"Cherry", 'C'}, {"Quit", 'Q'}};
  menu.colours = {0x07, 0x1F, 0x0E};
  const int first = DoorLightbar(menu);
  DoorPrintf("`07[%d]", first);
  LightbarMenu bar;
  bar.x = 1;
  bar.y = 10;
  bar.horizontal = true;
  bar.items = {{"Yes", 'Y'}, {"No", 'N'}};
  bar.start = 1;
  const int second = DoorLightbar(bar);
  DoorPrintf("`07[%d]", second);
  Step();
}

void LongMenu() {
  DoorClearScreen();
  LightbarMenu menu;
  menu.x = 10;
  menu.y = 3;
  for (int i = 1; i <= 30; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "Item %02d", i);
    menu.items.push_back({Str255(text), 0});
  }
  menu.colours = {0x07, 0x1F, 0x0E};
  DoorPrintf("`07[%d]", DoorLightbar(menu));
  Step();
}

// 23 rows of 80 columns in five colours, and a short row below them.
void Art() {
  DoorClearScreen();
  const char* colours[] = {"`1E", "`4F", "`02", "`70", "`3C"};
  for (int row = 1; row <= 23; ++row) {
    std::string line;
    for (int block = 0; block < 10; ++block) {
      line += colours[(row + block) % 5];
      line += "#" + std::to_string(row % 10) + "\xB1\xDB" + "ab:x";
    }
    DoorWrite(Str255(line));
  }
  DoorWrite("`05last row");
}

void Window() {
  Art();
  Step();
  {
    DoorWindow outer(10, 5, 40, 12, "Outer");
    DoorWrite("`1Finside the outer one");
    Step();
    {
      WindowStyle style;
      style.lines = BoxLines::kDouble;
      style.frame = 0x4E;
      style.inside = 0x47;
      DoorWindow inner(30, 10, 30, 8, "Inner", style);
      Step();
    }
    Step();
  }
  Step();
  // Closing the outer window closes the inner one first; a window at the
  // bottom right corner loses its last row.
  DoorWindow a(1, 1, 80, 25, "Whole");
  DoorWindow b(5, 5, 20, 5);
  Step();
  a.Close();
  Step();
}

void Editor() {
  DoorClearScreen();
  std::vector<std::string> lines;
  EditorOptions options;
  EditorResult result;
  if (variant == "window") {
    DoorWrite("`0Bunder the window");
    DoorWindow window(5, 3, 30, 10, "Message");
    options.window = &window;
    options.max_lines = 3;
    options.max_bytes = 40;
    result = DoorEditMessage(lines, options);
    Step();
  } else if (variant == "small") {
    options.max_lines = 3;
    result = DoorEditMessage(lines, options);
  } else {
    lines = {"keep me", "and me"};
    result = DoorEditMessage(lines, options);
  }
  DoorGotoXY(1, 20);
  DoorPrintf("`07[%d]", static_cast<int>(result));
  for (const std::string& line : lines) DoorPrintf("<%s>", SafeText(Str255(line)).ToString().c_str());
  DoorWrite(">>");
  Step();
}

void ScrolledWindow() {
  Art();
  Step();
  {
    DoorWindow window(10, 5, 40, 12, "Window");
    DoorGotoXY(1, 25);  // run with /STATBAROFF: the screen's foot
    Step();
  }
  Step();
}

void Door() {
  if (mode == "scrolled") ScrolledWindow();
  if (mode == "menu") Menu();
  if (mode == "long") LongMenu();
  if (mode == "window") Window();
  if (mode == "editor") Editor();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) mode = argv[1];
  if (argc > 2) variant = argv[2];
  DoorInfo.ProgramTitle = "UI door";
  return DoorMain(argc, argv, Door);
}
