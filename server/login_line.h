// A line typed by a caller before the door runs (the login's name and
// password), edited by the server itself on the raw bytes of a telnet
// connection in character mode: the server echoes what is typed (a star for
// each byte of a password), Backspace and Delete take a character back,
// Ctrl-U the whole line; CR (with its LF or NUL), or LF, ends the line.
// Telnet commands and their subnegotiations, escape sequences (a cursor
// key) and other control bytes are dropped; bytes past the line's limit are
// neither kept nor echoed.
#ifndef QUENDERBY_SERVER_LOGIN_LINE_H_
#define QUENDERBY_SERVER_LOGIN_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quenderby::server {

// IAC WILL ECHO, IAC WILL SGA: the client leaves its own echo and line
// mode, so the server's echo is the only one.
std::string LoginCharacterMode();

class LoginLineEditor {
 public:
  // A new line: masked shows stars; at most max bytes are kept.
  void Start(bool masked, size_t max);
  // Takes the caller's bytes; returns the echo to send. Stops at the end
  // of the line: what follows it is kept for the next line.
  std::string Feed(std::string_view bytes);
  bool Done() const { return done_; }
  const std::string& Line() const { return line_; }
  // Ctrl-C or Ctrl-D: the caller asked to leave.
  bool Cancelled() const { return cancelled_; }

 private:
  enum class Parse { kData, kCr, kIac, kOption, kSub, kSubIac, kEsc, kCsi };
  void Byte(unsigned char c, std::string& echo);

  Parse parse_ = Parse::kData;
  bool masked_ = false;
  size_t max_ = 0;
  bool done_ = false;
  bool cancelled_ = false;
  std::string line_;
  std::string pending_;  // bytes after a finished line
};

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_LOGIN_LINE_H_
