// The rlogin connection header (RFC 1282) on bytes in memory, and the telnet
// start of a served call: the two ways a caller's first bytes say who and
// what the caller is before the door takes the line.
//
// rlogin: the client sends a NUL, then three NUL-terminated texts: the
// client's user name, the server's user name (for a door server, the
// caller's name as the linking BBS sends it), and the terminal type with its
// speed after a slash ("xterm/38400"). The server answers with one NUL.
//
// The telnet start: the server asks for the terminal type (TERMINAL-TYPE,
// RFC 1091). TelnetGreeting reads the client's answers and says what to send
// back, until the type is named or refused. Character mode is the door's own
// to offer (/CHARMODE), so a DO ECHO or DO SGA the client sends early is
// left for the door's offer to meet.
//
// Both readers are bounded: a field or an option text longer than its limit
// ends the reading as a bad header, so a hostile client cannot make the
// server hold more than a few hundred bytes.
#ifndef QUENDERBY_SERVER_RLOGIN_H_
#define QUENDERBY_SERVER_RLOGIN_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quenderby {

// The longest text of an rlogin field, and of a terminal type over telnet.
constexpr size_t kGreetingFieldMax = 128;

enum class GreetingState {
  kNeedMore,  // feed more bytes
  kDone,      // complete; the fields are set
  kBad,       // not a header of this kind (or a field too long)
};

struct RloginHeader {
  std::string client_user;
  std::string server_user;
  std::string terminal_type;  // the part before the slash
  long speed = 0;             // the digits after the slash; 0 when none or bad
};

// Reads an rlogin header from the first bytes of a connection. bytes holds
// everything received so far (the reader starts from the beginning each
// time). On kDone, header is filled and consumed says how many bytes the
// header took (what follows is the caller's first input).
GreetingState ParseRloginHeader(std::string_view bytes, RloginHeader& header, size_t& consumed);

// The telnet start of a call: feed the client's bytes as they come.
class TelnetGreeting {
 public:
  // What the server sends first: DO TERMINAL-TYPE.
  static std::string Offer();

  // Takes the client's bytes; returns what to send back (a request for the
  // terminal type once the client agrees to send it; a refusal of any other
  // option the client asks for, but echo and go-ahead suppression). Bytes that are not telnet commands (keys
  // typed before the start is through) are counted and dropped.
  std::string Feed(std::string_view bytes);

  GreetingState State() const;
  // The terminal type the client named (empty when it refused or named none).
  const std::string& TerminalType() const { return terminal_type_; }
  size_t DroppedBytes() const { return dropped_; }

 private:
  enum class Parse { kData, kIac, kOption, kSub, kSubIac };
  void Command(unsigned char verb, unsigned char option, std::string& reply);
  void Subnegotiation(std::string& reply);

  Parse parse_ = Parse::kData;
  unsigned char verb_ = 0;
  std::string sub_;
  bool sub_too_long_ = false;
  bool bad_ = false;
  bool ttype_answered_ = false;  // WILL or WONT TERMINAL-TYPE came
  bool ttype_done_ = false;      // the name came, or the client refused
  std::string terminal_type_;
  size_t dropped_ = 0;
};

// True when a terminal of this type (any case) shows ANSI: every type but
// the plain ones ("dumb", "unknown", "network", "tty", "glasstty", "none",
// "teletype"). An empty type (a client that names none) counts as ANSI, as
// nearly every client today is.
bool TerminalTypeIsAnsi(std::string_view type);

// True when a terminal of this type (any case) is a desktop terminal of the
// xterm family, which speaks UTF-8 today ("xterm", "xterm-256color",
// "screen...", "tmux...", "rxvt...", "putty...", "linux", "vte...", ...),
// so the caller's charset need not be asked: such a client in line mode
// (PuTTY's rlogin) never answers the question anyway. A BBS terminal
// ("ansi", "ansi-bbs", "syncterm", "vt100") says nothing of it.
bool TerminalTypeIsUtf8(std::string_view type);

// A name from outside made fit for a drop-file line: control bytes
// (below 20h, 7Fh) dropped, leading and trailing spaces trimmed, cut to
// max bytes.
std::string CleanCallerText(std::string_view text, size_t max);

}  // namespace quenderby

#endif  // QUENDERBY_SERVER_RLOGIN_H_
