/*
 * Drives a real tmux server through shell commands. Each call on a session builds its command line
 * with Tmux, which adds the session's own socket, and ShellOutput runs it and hands back what it
 * printed. Start has to come first, since the other calls address the pane it makes. Error text
 * and exit statuses are dropped on the way, so a tmux command that fails shows only as missing
 * output.
 */
#include "tests/fakes/tmux_session.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace quenderby {

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so this closes the quotes, adds an
      // escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // Waits for the shell to exit, so one tmux command has finished before the next is sent.
  pclose(pipe);
  return out;
}

bool ProgramInstalled(const std::string& program) {
  return std::system(("command -v " + ShellQuoted(program) + " >/dev/null 2>&1").c_str()) == 0;
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Catches a condition that came true during the last sleep, and asks once even when timeout_ms
  // is 0.
  return done();
}

TmuxSession::TmuxSession() {
  // The process id parts servers of tests running side by side; the count,
  // sessions one after another in the same test.
  static int made = 0;
  socket_ = (std::filesystem::temp_directory_path() /
             ("quenderby-tmux-" + std::to_string(getpid()) + "-" + std::to_string(++made)))
                .string();
}

// The socket goes too, should the server leave it behind.
TmuxSession::~TmuxSession() {
  ShellOutput(Tmux("kill-server"));
  unlink(socket_.c_str());
}

std::string TmuxSession::Tmux(const std::string& args) const {
  return "tmux -S " + ShellQuoted(socket_) + " " + args + " 2>/dev/null";
}

bool TmuxSession::Start(const std::string& folder, const std::string& command, int cols,
                        int rows) {
  // Without tmux every later look at the pane would fail with nothing to
  // say why; this says it once.
  if (!ProgramInstalled("tmux")) {
    ADD_FAILURE() << "tmux is not on PATH: install the Debian package tmux "
                     "(scripts/deps.sh installs every package the tests use)";
    return false;
  }
  // The options go in before the session, so its pane already has them.
  std::string args = "-f /dev/null start-server \\; set -g status off \\; set -g default-shell /bin/sh"
                     " \\; new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows);
  if (!folder.empty()) args += " -c " + ShellQuoted(folder);
  ShellOutput(Tmux(args + " " + ShellQuoted(command)));
  // ShellOutput gives no exit status, so the echo turns success into text to look for.
  return ShellOutput(Tmux("has-session") + " && echo up").find("up") != std::string::npos;
}

void TmuxSession::Type(const std::string& text) const {
  ShellOutput(Tmux("send-keys -t 0 -l " + ShellQuoted(text)));
}

void TmuxSession::Keys(const std::string& names) const {
  // The names go in unquoted, so the shell splits them and "Up Enter" presses two keys.
  ShellOutput(Tmux("send-keys -t 0 " + names));
}

void TmuxSession::Resize(int cols, int rows) const {
  ShellOutput(Tmux("resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows)));
}

std::string TmuxSession::Capture() const { return ShellOutput(Tmux("capture-pane -p -t 0")); }

std::string TmuxSession::Row(int row) const {
  std::istringstream in(Capture());
  std::string line;
  // Counting starts at 1, so row 0 or a negative row matches nothing and gives the empty string.
  for (int i = 1; std::getline(in, line); ++i) {
    if (i == row) return line;
  }
  return "";
}

std::string TmuxSession::CaptureWithEscapes(int row) const {
  if (row <= 0) return ShellOutput(Tmux("capture-pane -p -e -t 0"));
  // tmux numbers the rows from 0.
  const std::string n = std::to_string(row - 1);
  // The first and last line are the same: row 25 asks for -S 24 -E 24.
  std::string out = ShellOutput(Tmux("capture-pane -p -e -t 0 -S " + n + " -E " + n));
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string TmuxSession::Display(const std::string& format) const {
  return ShellOutput(Tmux("display -p -t 0 " + ShellQuoted(format)));
}

bool TmuxSession::WaitForText(const std::string& text, int timeout_ms) const {
  // Captured rows are parted by newlines, so text that wraps onto a second row is not found.
  return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, timeout_ms);
}

}  // namespace quenderby
