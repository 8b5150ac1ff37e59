/*
 * Carries one caller through a call, from the choice of a door to the end of the process.
 * RunHostedCall picks the door from the request, the default or the menu and gives it to RunDoor,
 * which locks a free node, writes the drop files, forks the door and waits for it. Afterwards an
 * rlogin call exits, while a direct caller sees the menu again. The menu talks through one Line
 * object that keeps its unread bytes and telnet state for the whole call, and running_door tells
 * the signal handler whether a door is there to pass a signal to.
 */
#include "server/door_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "server/rlogin.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "server/web_call.h"

namespace quenderby::server {

namespace {

// The menu waits this long for a choice, then says goodbye.
constexpr int kMenuIdleMs = 5 * 60 * 1000;
// The descriptors a door gets: the caller's socket and the node's lock.
constexpr int kDoorSocketFd = 3;
constexpr int kDoorLockFd = 4;
constexpr size_t kNameMax = 40;
// Written into all three kinds of drop file, the same for each caller.
constexpr int kSecurityLevel = 10;

// The door running now, for a SIGTERM to pass on.
volatile pid_t running_door = 0;

// Runs as a signal handler, so it keeps to kill and _exit, which are allowed there; logging is
// not. With a door running this process stays alive, so RunDoor can still reap the door and log
// its end.
void PassOnSignal(int sig) {
  if (running_door > 0) {
    kill(running_door, sig);
  } else {
    _exit(0);
  }
}

// Changes ASCII letters alone, whatever the locale; other bytes, UTF-8 included, pass unchanged.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The caller's line for the menu: bytes out (0xFF doubled on a telnet line),
// keys in with telnet commands left out.
class Line {
 public:
  Line(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}

  // Loops until all bytes are out, since send may take a part. It counts on a blocking socket:
  // EAGAIN would return false just as a lost caller does.
  bool Send(std::string_view text) {
    std::string bytes;
    for (char c : text) {
      bytes += c;
      if (telnet_ && static_cast<unsigned char>(c) == 0xFF) bytes += c;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next key, or -1 when the caller is gone or the wait is over.
  int Key(int64_t deadline) {
    // Returned bytes are 0 to 255, so -1 cannot be mistaken for a key.
    for (;;) {
      while (at_ < buffer_.size()) {
        const auto b = static_cast<unsigned char>(buffer_[at_++]);
        if (!telnet_) return b;
        // States: 0 data, 1 after 0xFF, 2 the option byte of a three-byte command, 3 inside a
        // subnegotiation, 4 after 0xFF inside one. For FF FD 03 61 the state goes 0, 1, 2, 0, and
        // then 0x61 is returned as a key.
        switch (state_) {
          case 0:
            if (b == 0xFF) {
              state_ = 1;
            } else {
              return b;
            }
            break;
          case 1:
            // A doubled 0xFF is one data byte, the reverse of what Send does.
            if (b == 0xFF) {
              state_ = 0;
              return b;
            }
            // 251 to 254 are WILL, WONT, DO and DONT, each followed by an option byte; 250 opens a
            // subnegotiation; other commands end here.
            state_ = b >= 251 && b <= 254 ? 2 : b == 250 ? 3 : 0;
            break;
          case 2:
            state_ = 0;
            break;
          case 3:
            if (b == 0xFF) state_ = 4;
            break;
          case 4:
            // Just 240 (SE) closes the subnegotiation. Another byte, such as the second half of a
            // doubled 0xFF, leaves the parser inside it.
            state_ = b == 240 ? 0 : 3;
            break;
        }
      }
      // The deadline is a fixed moment, so a client that sends nothing but telnet commands cannot
      // stretch the wait.
      const int64_t left = deadline - MonotonicMs();
      if (left <= 0) return -1;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return -1;
      char chunk[512];
      // Does not block, because poll may have returned on its timeout or a signal with nothing to
      // read. EAGAIN then goes round to the deadline test.
      const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) return -1;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return -1;
      }
      buffer_.assign(chunk, static_cast<size_t>(n));
      at_ = 0;
    }
  }

  // A line of printable characters, echoed, BS and DEL erasing; false when
  // the caller is gone or silent for the menu's wait.
  bool ReadLine(size_t max, std::string& out) {
    out.clear();
    for (;;) {
      // The wait starts anew for each key, so a slow typist is not cut off in the middle of a
      // line.
      const int key = Key(MonotonicMs() + kMenuIdleMs);
      if (key < 0) return false;
      // CR LF and CR NUL (a telnet client's line end) are one end.
      if (skip_lf_ && (key == '\n' || key == 0)) {
        skip_lf_ = false;
        continue;
      }
      skip_lf_ = false;
      if (key == '\r' || key == '\n') {
        // Remembered in a member because the LF may arrive after this call has returned: for
        // "Q\r\n" the CR ends the line and the next ReadLine drops the LF.
        skip_lf_ = key == '\r';
        Send("\r\n");
        return true;
      }
      // On an empty line an erase key falls through to the printable test, which excludes it, so
      // the prompt is not rubbed out.
      if ((key == 8 || key == 0x7F) && !out.empty()) {
        out.pop_back();
        Send("\b \b");
      } else if (key >= 0x20 && key < 0x7F && out.size() < max) {
        // Once max characters are in, further keys are dropped without an echo, so the screen
        // matches out.
        out += static_cast<char>(key);
        Send(std::string(1, static_cast<char>(key)));
      }
    }
  }

 private:
  int fd_;
  bool telnet_;
  // Bytes from at_ on are still unread. Key replaces the buffer after it is used up, so keys typed
  // ahead stay for the next prompt.
  std::string buffer_;
  size_t at_ = 0;
  // Kept between reads, so a telnet command split over two chunks is still left out.
  int state_ = 0;
  bool skip_lf_ = false;
};

// Relative to the server's working folder; RunDoor puts that folder in front where the door needs
// a full path.
std::string NodeFolderName(const DoorEntry& door, int node) {
  return "doors/" + door.code + "/node" + std::to_string(node);
}

// Runs one door for the caller; false when it could not start (the caller
// was told why). busy is set when every node of the door was busy.
bool RunDoor(const ServerOptions& options, const DoorEntry& door, int socket, Line& line,
             const HostedCaller& who, bool& busy) {
  busy = false;
  // A guest (/GUESTS) is named after the node it gets, never by itself.
  HostedCaller caller = who;
  // Also steers the search below: text in it stops the loop as a fault, while no lock and no text
  // means that all nodes are busy.
  std::string why;
  int folder = -1;
  int lock = -1;
  int node = 0;
  // The outer folder comes before the inner one. The descriptors are closed at once, since this is
  // just a check before the nodes are tried.
  for (const std::string& name : {std::string("doors"), "doors/" + door.code}) {
    const int fd = OpenPrivateFolder(name, why);
    if (fd < 0) break;
    close(fd);
  }
  // Takes the lowest free node. With nodes 1 to 3 and node 1 locked, folder 1 is closed again,
  // node 2 is locked and the loop ends with both its folder and its lock open.
  for (int n = door.first_node; why.empty() && n <= door.last_node && lock < 0; ++n) {
    folder = OpenPrivateFolder(NodeFolderName(door, n), why);
    if (folder >= 0) lock = LockNode(folder, why);
    if (lock >= 0) {
      node = n;
    } else if (folder >= 0) {
      close(folder);
      folder = -1;
    }
  }
  if (lock < 0) {
    if (why.empty()) {
      busy = true;
      line.Send("\r\nAll nodes of " + door.title + " are busy, try again later.\r\n");
      LogEvent("door " + door.code + " for " + LogText(caller.address) + ": all its nodes are busy");
    } else {
      line.Send("\r\n" + door.title + " is out of order, try again later.\r\n");
      LogEvent("error: door " + door.code + ": " + LogText(why));
    }
    return false;
  }
  // The drop file's path has to be absolute, because the child changes to the door's own folder
  // before the exec.
  char here[PATH_MAX] = ".";
  if (getcwd(here, sizeof here) == nullptr) std::strcpy(here, ".");
  // Set on the local copy, so a guest who returns to the menu is named afresh for the next door's
  // node.
  if (caller.name.empty()) caller.name = "Guest " + std::to_string(node);
  const std::string node_path = std::string(here) + "/" + NodeFolderName(door, node);
  const int minutes = door.minutes > 0 ? door.minutes : options.minutes;
  // Written with the node locked and before the fork, so the files are complete when the door
  // starts. A failed write gives the node back.
  for (DropKind kind : door.drop_files) {
    const std::string text =
        kind == DropKind::kDoor32Sys ? Door32SysText(door, caller, node, minutes, kDoorSocketFd)
        : kind == DropKind::kDoorSys ? DoorSysText(door, caller, node, minutes)
                                     : DorinfoText(door, caller, minutes);
    if (!WriteNodeFile(folder, DropFileName(kind), text, why)) {
      close(folder);
      close(lock);
      line.Send("\r\n" + door.title + " is out of order, try again later.\r\n");
      LogEvent("error: door " + door.code + " node " + std::to_string(node) + ": " + LogText(why));
      return false;
    }
  }
  close(folder);
  // The first kind listed is the one the door's command line gets, so drop_files must not be
  // empty.
  const std::string drop = node_path + "/" + DropFileName(door.drop_files[0]);
  std::vector<std::string> args = DoorCommand(door, drop, node, kDoorSocketFd);
  LogEvent("door " + door.code + " on node " + std::to_string(node) + " for " +
           LogText(caller.address) + " (" + LogText(caller.name) + ")");
  const int64_t started = MonotonicMs();
  const pid_t pid = fork();
  if (pid < 0) {
    close(lock);
    line.Send("\r\n" + door.title + " cannot start, try again later.\r\n");
    LogEvent("error: door " + door.code + ": fork: " + std::strerror(errno));
    return false;
  }
  if (pid == 0) {
    // The door as a BBS starts it: in its folder, the caller's socket on
    // descriptor 3 (blocking), the node's lock on 4, standard input and
    // output on /dev/null, the signals as a new program has them.
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    // An ignored signal stays ignored across exec, and RunHostedCall ignores SIGPIPE, so the door
    // would inherit that without this reset.
    signal(SIGPIPE, SIG_DFL);
    // Status 126 marks a failed setup step and 127 a failed exec; the parent logs either as the
    // exit status.
    if (chdir(door.folder.c_str()) != 0) _exit(126);
    // Putting the socket on 3 would close a lock sitting there. With lock 3 and socket 7, the lock
    // moves to 10 or above, 7 is copied to 3, and then the lock is copied to 4.
    if (lock == kDoorSocketFd) {
      lock = fcntl(lock, F_DUPFD_CLOEXEC, 10);
    }
    if (socket != kDoorSocketFd && dup2(socket, kDoorSocketFd) < 0) _exit(126);
    if (lock != kDoorLockFd && dup2(lock, kDoorLockFd) < 0) _exit(126);
    // A dup2 copy has close-on-exec cleared already, but a descriptor that was in place from the
    // start skipped dup2 and may still carry the flag.
    fcntl(kDoorSocketFd, F_SETFD, 0);
    fcntl(kDoorLockFd, F_SETFD, 0);
    fcntl(kDoorSocketFd, F_SETFL, fcntl(kDoorSocketFd, F_GETFL) & ~O_NONBLOCK);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
    }
    // The pointers lead into args, which must not change before the exec; execv needs the null at
    // the end.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    const std::string text = "quenderby server: door " + door.code + ": " + args[0] + ": " +
                             std::strerror(errno) + "\n";
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
    _exit(127);
  }
  // From here on PassOnSignal sends signals to the door instead of ending this process.
  running_door = pid;
  int status = 0;
  // A signal passed on to the door interrupts this wait, so it is taken up again until the door is
  // reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Cleared once the door is reaped, since the system may give its pid to another process.
  running_door = 0;
  close(lock);
  std::string how = WIFEXITED(status)     ? "exit status " + std::to_string(WEXITSTATUS(status))
                    : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "ended";
  LogEvent("door " + door.code + " on node " + std::to_string(node) + " ended after " +
           std::to_string((MonotonicMs() - started) / 1000) + " s: " + how);
  // The door may have left the socket non-blocking; the menu reads it as it was.
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);
  return true;
}

std::string Menu(const DoorsFile& doors) {
  std::string text = "\x1b[0m\x1b[2J\x1b[H\r\n  The doors of this board\r\n\r\n";
  for (size_t i = 0; i < doors.doors.size(); ++i) {
    // Numbers start at 1, which Chosen undoes when it indexes the list. Padding to three places
    // keeps the codes in one column from door 1 to door 999.
    std::string number = std::to_string(i + 1);
    while (number.size() < 3) number = " " + number;
    std::string code = doors.doors[i].code;
    while (code.size() < 9) code += ' ';
    text += "  " + number + "  " + code + doors.doors[i].title + "\r\n";
  }
  text += "\r\n    Q  Leave\r\n\r\nYour choice: ";
  return text;
}

// The door a menu answer names: its number or its code.
const DoorEntry* Chosen(const DoorsFile& doors, const std::string& answer) {
  // Codes go before numbers: a door whose code is "2" is chosen by "2" even when it stands
  // elsewhere in the list.
  if (const DoorEntry* door = FindDoor(doors, answer)) return door;
  // Three digits at most keep the sum below within 999, so it cannot overflow; "007" is door 7.
  if (answer.empty() || answer.size() > 3) return nullptr;
  size_t number = 0;
  for (char c : answer) {
    if (c < '0' || c > '9') return nullptr;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  if (number < 1 || number > doors.doors.size()) return nullptr;
  return &doors.doors[number - 1];
}

}  // namespace

// "xtrn=lord" gives "LORD". A bare "xtrn=" has just five characters and gives an empty string, as
// a terminal type without the prefix does.
std::string DoorOfTerminalType(std::string_view terminal) {
  if (terminal.size() <= 5 || Upper(terminal.substr(0, 5)) != "XTRN=") return "";
  return Upper(terminal.substr(5));
}

// A door finds each value by its line position, so adding or dropping one shifts all that follow.
// A speed of 0 or less is written as 38400.
std::string Door32SysText(const DoorEntry& door, const HostedCaller& caller, int node, int minutes,
                          int socket) {
  const bool ansi = TerminalTypeIsAnsi(caller.terminal);
  const std::string lines[] = {
      "2",
      std::to_string(socket),
      std::to_string(caller.speed > 0 ? caller.speed : 38400),
      door.title,
      "0",
      caller.name,
      caller.name,
      std::to_string(kSecurityLevel),
      std::to_string(minutes),
      ansi ? "1" : "0",
      std::to_string(node),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Empty strings still become blank lines, which hold the later values in place. The time is given
// twice, in seconds and in minutes: 60 minutes gives 3600 and 60, and the 1092 that /MINUTES
// allows gives 65520.
std::string DoorSysText(const DoorEntry& door, const HostedCaller& caller, int node, int minutes) {
  (void)door;
  const bool ansi = TerminalTypeIsAnsi(caller.terminal);
  const std::string speed = std::to_string(caller.speed > 0 ? caller.speed : 38400);
  const std::string lines[] = {
      "COM1:", speed, "8", std::to_string(node), speed, "Y", "N", "Y", "Y",
      caller.name, "", "000-000-0000", "000-000-0000", "", std::to_string(kSecurityLevel), "1",
      "01/01/70", std::to_string(minutes * 60), std::to_string(minutes), ansi ? "GR" : "NG", "25",
      "N", "1", "1", "12/31/99", "0", "Z", "0", "0", "0", "9999", "01/01/70", "", "", "Sysop",
      caller.name, "00:00", "Y", ansi ? "Y" : "N", "Y", "7", "0", "01/01/70", "00:00", "00:00",
      "9999", "0", "0", "0", "", "0", "0",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string DorinfoText(const DoorEntry& door, const HostedCaller& caller, int minutes) {
  const bool ansi = TerminalTypeIsAnsi(caller.terminal);
  // Splits at the first space: "Guest 3" gives "Guest" and "3". A name without a space is taken
  // whole as the first name, and the last name stays empty.
  const size_t space = caller.name.find(' ');
  const std::string first = caller.name.substr(0, space);
  const std::string last = space == std::string::npos ? "" : caller.name.substr(space + 1);
  const std::string speed = std::to_string(caller.speed > 0 ? caller.speed : 38400);
  const std::string lines[] = {
      door.title, "Sysop", "", "COM1", speed + " BAUD,N,8,1", "0", first, last, "", ansi ? "1" : "0",
      std::to_string(kSecurityLevel), std::to_string(minutes), "-1",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void RunHostedCall(const ServerOptions& options, int socket, HostedCaller caller) {
  struct sigaction action {};
  action.sa_handler = PassOnSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &action, nullptr);
  // Writing to a caller who has gone then returns an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  Line line(socket, !caller.rlogin);
  DoorsFile doors;
  std::vector<std::string> errors;
  if (!LoadDoorsFile(options.doors_file, doors, errors)) {
    SendRefusal(socket, caller.rlogin, "the doors cannot start, try again later");
    LogEvent("error: the doors file: " + LogText(errors.empty() ? "" : errors[0]));
    _exit(0);
  }
  const DoorEntry* asked = nullptr;
  // A door asked for by name but not found refuses the call. The default door is for rlogin
  // callers who named none; if neither applies, asked stays null and the menu opens.
  if (!caller.door.empty()) {
    asked = FindDoor(doors, caller.door);
    if (asked == nullptr) {
      SendRefusal(socket, caller.rlogin, ("no door " + caller.door + " here").c_str());
      LogEvent("refused " + LogText(caller.address) + ": no door " + LogText(caller.door));
      _exit(0);
    }
  } else if (caller.rlogin && !doors.default_code.empty()) {
    asked = FindDoor(doors, doors.default_code);
  }
  // A linking BBS's tag, kept apart from its user's name: the door gets the
  // name, the log both.
  const std::string& tag = caller.tag;
  // rlogin's NUL says the header was taken.
  if (caller.rlogin && send(socket, "", 1, MSG_NOSIGNAL) != 1) _exit(0);
  if (!caller.rlogin) {
    // The menu echoes what is typed, in character mode.
    line.Send("\xFF\xFB\x01\xFF\xFB\x03");
  }
  // With /GUESTS the question is skipped and the name stays empty until RunDoor has a node to name
  // the guest after.
  while (caller.name.empty() && !options.guests) {
    // No account here: the caller's name, for the door's drop file.
    if (!line.Send("\r\nYour name: ")) _exit(0);
    std::string name;
    if (!line.ReadLine(kNameMax, name)) _exit(0);
    name = CleanCallerText(name, kNameMax);
    // Compared in upper case after the cleaning, so any spelling of it by case asks again. A name
    // that is empty once cleaned also repeats the question through the loop's condition.
    if (Upper(name) == "SYSOP") continue;
    caller.name = name;
  }
  LogEvent("hosted call from " + LogText(caller.address) + ": " +
           (caller.name.empty() ? std::string("a guest") : LogText(caller.name)) +
           (tag.empty() ? "" : " of BBS " + LogText(tag)) +
           (asked ? ", door " + asked->code : ", the menu"));
  // Each round either runs the door in asked or shows the menu to fill it. The way out is _exit,
  // as the function must not return.
  for (;;) {
    if (asked != nullptr) {
      bool busy = false;
      const bool ran = RunDoor(options, *asked, socket, line, caller, busy);
      // The linking BBS takes its caller back when the door ends.
      if (caller.rlogin) _exit(!ran && busy ? kCallNodesBusyStatus : 0);
      // Without this the same door would start again instead of the menu.
      asked = nullptr;
    }
    if (!line.Send(Menu(doors))) _exit(0);
    std::string answer;
    if (!line.ReadLine(8, answer)) {
      LogEvent("hosted call from " + LogText(caller.address) + ": no choice in the menu: closed");
      _exit(0);
    }
    // A door whose code is Q takes precedence over leaving, and Chosen then finds it.
    if (Upper(answer) == "Q" && FindDoor(doors, "Q") == nullptr) {
      line.Send("Goodbye.\r\n");
      _exit(0);
    }
    // An unknown answer gives null, so the next round draws the menu again.
    asked = Chosen(doors, answer);
  }
}

}  // namespace quenderby::server
