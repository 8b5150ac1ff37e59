/*
 * Turns the text of a doors file into DoorEntry records, and a record into the command line of one
 * call. LoadDoorsFile reads the file into memory, passes the text to ParseDoorsFile and then looks
 * at the programs and folders the entries name. Both append faults to the caller's list and fill
 * the result only on success, so an earlier DoorsFile survives a failed read. Codes are stored
 * upper-cased, and the lookup in FindDoor rests on that.
 */
#include "server/doors_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenderby::server {

namespace {

// The fault messages spell these limits out as text, so a changed limit needs its message changed
// with it.
constexpr size_t kCodeMax = 8;
constexpr size_t kTitleMax = 60;
constexpr int kNodeMax = 999;
// A doors file is a few dozen lines; anything far larger is no doors file.
constexpr size_t kFileMax = 1 << 20;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // '\r' is dropped at the end only, which lets files with CRLF line ends read like those with LF.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool Whole(std::string_view text, int min, int max, int& out) {
  // Four digits at most keep value at 9999 or below, so it cannot overflow. A sign or a space
  // fails the digit test. out is written only on success, which leaves the caller's default in
  // place after a fault.
  if (text.empty() || text.size() > 4) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool ValidCode(std::string_view code) {
  if (code.empty() || code.size() > kCodeMax) return false;
  for (char c : code) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool Printable(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Words split at spaces, "double quotes" keeping theirs. False for a quote
// left open.
bool SplitCommand(std::string_view text, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      // A quote starts a word even with nothing in it, so "" gives an empty word, and a"b c"d
      // gives the one word ab cd.
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quoted) return false;
  if (in_word) words.push_back(word);
  return true;
}

void Replace(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so a value that itself contains the placeholder
  // is not replaced again and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

const char* DropFileName(DropKind kind) {
  switch (kind) {
    case DropKind::kDoor32Sys:
      return "DOOR32.SYS";
    case DropKind::kDoorSys:
      return "DOOR.SYS";
    case DropKind::kDorinfo:
      return "DORINFO1.DEF";
  }
  return "DOOR32.SYS";
}

bool ParseDoorsFile(std::string_view text, const std::string& name, DoorsFile& out,
                    std::vector<std::string>& errors) {
  const size_t errors_before = errors.size();
  DoorsFile parsed;
  parsed.path = name;
  int default_line = 0;
  // Points into parsed.doors, where a push_back may move the entries: finish must run before the
  // next push_back, and door must be set anew right after it.
  DoorEntry* door = nullptr;
  const auto fault = [&](int line, const std::string& what) {
    errors.push_back(name + ":" + std::to_string(line) + ": " + what);
  };
  // Runs when the next [CODE] or the end of the text shows that no more lines of the door follow.
  // Its faults carry the [CODE] line, so they can come after faults of later lines.
  const auto finish = [&] {
    if (door == nullptr) return;
    if (door->command.empty()) fault(door->line, "door " + door->code + " has no command line");
    if (door->folder.empty()) fault(door->line, "door " + door->code + " has no folder");
    if (door->title.empty()) door->title = door->code;
  };
  int number = 0;
  while (!text.empty()) {
    ++number;
    const size_t lf = text.find('\n');
    const std::string_view raw = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    const std::string_view line = Trim(raw);
    // A # or ; starts a comment only at the front: "title = a # b" keeps all of its value. The
    // empty test comes first because front() needs a character.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // Outer tabs are trimmed by now, but a tab inside the line is a fault here.
    if (!Printable(line)) {
      fault(number, "a control character in the line");
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        fault(number, "a door's code is written [CODE]");
        continue;
      }
      // A lone "[" has failed the test above, so the line has at least two characters and size() -
      // 2 cannot wrap. "[]" gives an empty code, which is a fault below.
      const std::string_view code = Trim(line.substr(1, line.size() - 2));
      // A bad or repeated code still opens a door, so the lines after it are checked as that
      // door's and not reported as standing before the first [CODE].
      if (!ValidCode(code)) {
        fault(number, "the code \"" + std::string(code) + "\" is not 1 to 8 letters and digits");
      }
      for (const DoorEntry& other : parsed.doors) {
        if (other.code == Upper(code)) {
          fault(number, "the code " + Upper(code) + " is given to another door on line " +
                            std::to_string(other.line));
        }
      }
      finish();
      parsed.doors.push_back(DoorEntry{});
      door = &parsed.doors.back();
      door->code = Upper(code);
      door->line = number;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      fault(number, "write \"name = value\" or [CODE]");
      continue;
    }
    const std::string key = Upper(Trim(line.substr(0, equals)));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (door == nullptr) {
      if (key == "DEFAULT") {
        if (!ValidCode(value)) {
          fault(number, "the default door's code \"" + std::string(value) +
                            "\" is not 1 to 8 letters and digits");
        }
        parsed.default_code = Upper(value);
        default_line = number;
      } else {
        fault(number, "\"" + std::string(Trim(line.substr(0, equals))) +
                          "\" before the first [CODE]: only \"default\" stands there");
      }
      continue;
    }
    if (value.empty()) {
      fault(number, key + " is empty");
      continue;
    }
    if (key == "TITLE") {
      if (value.size() > kTitleMax) fault(number, "the title is longer than 60 characters");
      door->title = std::string(value.substr(0, kTitleMax));
    } else if (key == "COMMAND") {
      std::vector<std::string> words;
      if (!SplitCommand(value, words)) {
        fault(number, "a quote is left open in the command line");
      } else if (words.empty() || words[0].empty() || words[0][0] != '/') {
        fault(number, "the door's program is named by its absolute path");
      } else {
        door->command = words;
      }
    } else if (key == "FOLDER") {
      if (value.front() != '/') {
        fault(number, "the folder is named by its absolute path");
      } else {
        door->folder = std::string(value);
      }
    } else if (key == "NODES") {
      const size_t dash = value.find('-');
      int first = 0;
      int last = 0;
      // "2-4" and "2 - 4" both give 2 and 4; "3" alone is refused, as one node is written 3-3. The
      // numbers go to locals first, so a half-good range changes nothing in the door.
      if (dash == std::string_view::npos || !Whole(Trim(value.substr(0, dash)), 1, kNodeMax, first) ||
          !Whole(Trim(value.substr(dash + 1)), 1, kNodeMax, last) || first > last) {
        fault(number, "write nodes = <first>-<last>, nodes from 1 to 999, first <= last");
      } else {
        door->first_node = first;
        door->last_node = last;
      }
    } else if (key == "MINUTES") {
      // 0 is refused because in the entry it stands for the server's own minutes.
      if (!Whole(value, 1, 1092, door->minutes)) {
        fault(number, "the minutes are a number from 1 to 1092");
      }
    } else if (key == "DROPFILES") {
      std::vector<std::string> words;
      SplitCommand(value, words);
      // The line replaces the default list and does not add to it.
      door->drop_files.clear();
      for (const std::string& word : words) {
        const std::string upper = Upper(word);
        DropKind kind;
        if (upper == "DOOR32.SYS") {
          kind = DropKind::kDoor32Sys;
        } else if (upper == "DOOR.SYS") {
          kind = DropKind::kDoorSys;
        } else if (upper == "DORINFO1.DEF" || upper == "DORINFO") {
          kind = DropKind::kDorinfo;
        } else {
          fault(number, "\"" + word + "\" is no drop file written here: DOOR32.SYS, DOOR.SYS or "
                                      "DORINFO1.DEF");
          continue;
        }
        // Order counts, since the first kind is the one {drop} names; a repeated kind keeps its
        // first place.
        bool twice = false;
        for (DropKind k : door->drop_files) twice = twice || k == kind;
        if (!twice) door->drop_files.push_back(kind);
      }
      if (door->drop_files.empty()) door->drop_files = {DropKind::kDoor32Sys};
    } else {
      fault(number, "\"" + std::string(Trim(line.substr(0, equals))) +
                        "\" is none of title, command, folder, nodes, minutes, dropfiles");
    }
  }
  finish();
  if (parsed.doors.empty() && errors.size() == errors_before) errors.push_back(name + ": no door is named");
  if (!parsed.default_code.empty() && FindDoor(parsed, parsed.default_code) == nullptr) {
    fault(default_line, "the default door " + parsed.default_code + " is not in the file");
  }
  if (errors.size() != errors_before) return false;
  out = std::move(parsed);
  return true;
}

bool LoadDoorsFile(const std::string& path, DoorsFile& out, std::vector<std::string>& errors) {
  // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO. fstat then judges the
  // very file that was opened, whatever the path names by that time.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kFileMax) {
    const std::string why = fd < 0 ? std::strerror(errno)
                            : !S_ISREG(st.st_mode) ? "not a regular file"
                                                   : "larger than 1 MiB";
    errors.push_back(path + ": " + why);
    if (fd >= 0) close(fd);
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = read(fd, text.data() + have, text.size() - have);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(have);
  DoorsFile parsed;
  // The system checks need a parsed file: a door that passed has at least one word in its command,
  // which makes command[0] valid below.
  if (!ParseDoorsFile(text, path, parsed, errors)) return false;
  bool ok = true;
  for (const DoorEntry& door : parsed.doors) {
    const std::string where = path + ":" + std::to_string(door.line) + ": door " + door.code + ": ";
    struct stat program {};
    if (stat(door.command[0].c_str(), &program) != 0) {
      errors.push_back(where + door.command[0] + ": " + std::strerror(errno));
      // A folder with its x bit set would pass access, hence the file type test before it. access
      // answers for the process's real user, so the result depends on who loads the file.
      ok = false;
    } else if (!S_ISREG(program.st_mode) || access(door.command[0].c_str(), X_OK) != 0) {
      errors.push_back(where + door.command[0] + " is no program this user can run");
      ok = false;
    }
    struct stat folder {};
    if (stat(door.folder.c_str(), &folder) != 0) {
      errors.push_back(where + door.folder + ": " + std::strerror(errno));
      ok = false;
    } else if (!S_ISDIR(folder.st_mode)) {
      errors.push_back(where + door.folder + " is not a folder");
      ok = false;
    }
  }
  if (!ok) return false;
  out = std::move(parsed);
  return true;
}

const DoorEntry* FindDoor(const DoorsFile& doors, std::string_view code) {
  const std::string upper = Upper(code);
  for (const DoorEntry& door : doors.doors) {
    // The pointer leads into doors.doors and holds only while that vector is left unchanged.
    if (door.code == upper) return &door;
  }
  return nullptr;
}

std::vector<std::string> DoorCommand(const DoorEntry& door, const std::string& drop_path,
                                     int node, int socket) {
  std::vector<std::string> words = door.command;
  // The words were split when the file was read, before any value goes in, so a drop path with
  // spaces stays one argument.
  for (std::string& word : words) {
    Replace(word, "{drop}", drop_path);
    Replace(word, "{node}", std::to_string(node));
    Replace(word, "{socket}", std::to_string(socket));
  }
  return words;
}

}  // namespace quenderby::server
