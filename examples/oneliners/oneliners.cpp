// One-liners: a wall of one-line messages that all nodes share, written
// with the Quenderby door kit. It shows an art header (oneliners.ans, or
// oneliners.asc for a caller without ANSI), the last lines of the wall, and
// asks whether the caller wants to add one; the wall is updated under a
// lock, so lines that callers on several nodes add at once are all kept.
#include <quenderby/door_kit.h>

#include <sstream>
#include <string>
#include <vector>

using namespace quenderby;

namespace {

const Str255 kArt = "oneliners.ans";
const Str255 kWall = "oneliners.txt";  // "name<TAB>line" lines, oldest first
constexpr size_t kLinesShown = 12;
constexpr size_t kLinesKept = 200;

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void ShowWall() {
  std::vector<std::string> lines;
  TextFile in;
  if (in.TryOpen(kWall) == 0) {
    while (!in.Eof()) lines.push_back(in.ReadLine().ToString());
    in.Close();
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) DoorWriteLn("`07The wall is empty. Be the first!");
  const size_t first = lines.size() > kLinesShown ? lines.size() - kLinesShown : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    // Every line was written by some caller: it is shown only as safe text,
    // so none can colour, clear or move the next caller's screen.
    const size_t tab = lines[i].find('\t');
    const Str255 name = SafeText(tab == std::string::npos ? "" : lines[i].substr(0, tab));
    const Str255 words = SafeText(tab == std::string::npos ? lines[i] : lines[i].substr(tab + 1));
    DoorWriteLn("`0E" + PadText(name, 16, Align::kRight) + " `08: `0F" + words);
  }
}

void AddLine(const Str255& line) {
  const std::string entry = std::string(SafeText(DoorInfo.Alias).View()) + "\t" + std::string(line.View());
  FileUpdate(kWall, [&](std::string& bytes) {
    std::vector<std::string> lines = Lines(bytes);
    lines.push_back(entry);
    if (lines.size() > kLinesKept) lines.erase(lines.begin(), lines.end() - kLinesKept);
    bytes.clear();
    for (const std::string& l : lines) bytes += l + "\r\n";
  });
}

void OneLiners() {
  DoorClearScreen();
  if (FileExists(kArt)) {
    ShowFile(kArt);
  } else {
    DoorWriteLn("`0B--- The One-Liner Wall ---");
  }
  DoorWriteLn("`07");
  ShowWall();
  DoorWriteLn("");
  if (DoorYesNo("`0AAdd a one-liner", true)) {
    DoorWrite("`07Your line: ");
    const Str255 line = SafeText(DoorReadLine(ExcludeNone, 60));
    // A caller who hangs up in the middle leaves no half line behind.
    if (CarrierPresent() && !line.Empty()) {
      AddLine(line);
      DoorWriteLn("");
      ShowWall();
    }
  }
  DoorWriteLn("");
  DoorPause();
}

}  // namespace

int main(int argc, char** argv) {
  DoorInfo.ProgramTitle = "One-Liners v1.0";
  DoorInfo.PausePrompt = "`0A<press any key>`07";
  return DoorMain(argc, argv, OneLiners);
}
