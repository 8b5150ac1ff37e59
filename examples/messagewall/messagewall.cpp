// The message wall: messages of a few lines that all nodes share, written
// with the Quenderby door kit's screen layer. A lightbar menu reads the
// wall (the newest messages in a window, which gives the screen back when
// it closes) or writes on it (the message editor in a window); the wall is
// updated under a lock, so messages that callers on several nodes write at
// once are all kept. A caller without ANSI gets the same door as numbered
// menus and a line editor.
#include <quenderby/door_kit.h>

#include <sstream>
#include <string>
#include <vector>

using namespace quenderby;

namespace {

const Str255 kWall = "messagewall.txt";  // "@name" and then " line" lines
constexpr size_t kMessagesKept = 50;

struct Message {
  std::string from;
  std::vector<std::string> lines;
};

std::vector<Message> ReadWall(const std::string& bytes) {
  std::vector<Message> wall;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '@') wall.push_back({line.substr(1), {}});
    if (!line.empty() && line[0] == ' ' && !wall.empty()) wall.back().lines.push_back(line.substr(1));
  }
  return wall;
}

std::string WallBytes(const std::vector<Message>& wall) {
  std::string bytes;
  for (const Message& m : wall) {
    bytes += "@" + m.from + "\r\n";
    for (const std::string& line : m.lines) bytes += " " + line + "\r\n";
  }
  return bytes;
}

// The newest messages, as many as the window holds. Every name and line
// was written by some caller: shown only as safe text.
void ShowWall() {
  std::string bytes;
  // FileUpdate reads the file whole under the lock, and refuses a link or a
  // FIFO planted in its place; nothing is changed, so nothing is written.
  FileUpdate(kWall, [&](std::string& b) { bytes = b; });
  const std::vector<Message> wall = ReadWall(bytes);
  DoorWindow window(4, 3, 72, 19, "The wall");
  const bool ascii = DoorInfo.Graphics == kGraphicsAscii;
  int row = window.Top();
  auto show = [&](const Str255& text) {
    if (ascii) {
      DoorWriteLn(text);
    } else {
      DoorGotoXY(window.Left() + 1, static_cast<int16_t>(row));
      DoorWrite(text);
    }
    ++row;
  };
  if (wall.empty()) show("`17The wall is empty. Be the first!");
  for (auto m = wall.rbegin(); m != wall.rend(); ++m) {
    if (row + 1 + static_cast<int>(m->lines.size()) > window.Top() + window.Height() - 1) break;
    show("`1E" + SafeText(Str255(m->from)) + "`17 wrote:");
    for (const std::string& line : m->lines) show("`1F  " + SafeText(Str255(line)));
  }
  row = window.Top() + window.Height() - 1;
  show("`1A<press any key>");
  DoorGetKey();
}

void WriteMessage() {
  std::vector<std::string> lines;
  DoorWindow window(6, 5, 68, 14, "Your message (Esc: save or abort)");
  EditorOptions options;
  options.window = &window;
  options.max_lines = 10;
  options.max_bytes = 1200;
  if (DoorEditMessage(lines, options) != EditorResult::kSaved || lines.empty()) return;
  Message message{SafeText(DoorInfo.Alias).ToString(), {}};
  for (const std::string& line : lines) message.lines.push_back(SafeText(Str255(line)).ToString());
  FileUpdate(kWall, [&](std::string& bytes) {
    std::vector<Message> wall = ReadWall(bytes);
    wall.push_back(message);
    if (wall.size() > kMessagesKept) wall.erase(wall.begin(), wall.end() - kMessagesKept);
    bytes = WallBytes(wall);
  });
  DoorLog("a message on the wall by " + message.from);
}

void MessageWall() {
  for (;;) {
    DoorClearScreen();
    DoorGotoXY(30, 3);
    DoorWrite("`0B--- The Message Wall ---");
    LightbarMenu menu;
    menu.x = 32;
    menu.y = 6;
    menu.items = {{"Read the wall", 'R'}, {"Write on it", 'W'}, {"Quit", 'Q'}};
    menu.colours = {0x07, 0x1F, 0x0E};
    switch (DoorLightbar(menu)) {
      case 0: ShowWall(); break;
      case 1: WriteMessage(); break;
      default: return;  // Quit, Esc, or the caller hung up
    }
    if (!CarrierPresent()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  DoorInfo.ProgramTitle = "Message Wall";
  return DoorMain(argc, argv, MessageWall);
}
