/*
 * Reads who is calling from the first bytes of an rlogin or telnet connection. ParseRloginHeader
 * starts afresh on the whole buffer each time, while TelnetGreeting keeps its place in members, so
 * Feed must get each byte once and in order. Feed hands option verbs to Command and finished
 * blocks to Subnegotiation; these set the flags that State reads. The remaining functions judge a
 * terminal type or tidy a name.
 */
#include "server/rlogin.h"

#include <algorithm>

namespace quenderby {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kOptEcho = 1;
constexpr unsigned char kOptSga = 3;
constexpr unsigned char kOptTtype = 24;
constexpr unsigned char kTtypeIs = 0;
constexpr unsigned char kTtypeSend = 1;

std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change, whatever the locale; bytes of 80h and above pass through as they are.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return out;
}

}  // namespace

GreetingState ParseRloginHeader(std::string_view bytes, RloginHeader& header, size_t& consumed) {
  if (bytes.empty()) return GreetingState::kNeedMore;
  if (bytes[0] != '\0') return GreetingState::kBad;
  std::string fields[3];
  size_t pos = 1;
  for (std::string& field : fields) {
    const size_t end = bytes.find('\0', pos);
    const size_t have = (end == std::string_view::npos ? bytes.size() : end) - pos;
    // The limit applies to an unfinished field too: 128 bytes without a NUL ask for more, and 129
    // are refused. Testing it after the NUL search result would let a field without an end grow
    // forever.
    if (have > kGreetingFieldMax) return GreetingState::kBad;
    if (end == std::string_view::npos) return GreetingState::kNeedMore;
    field.assign(bytes.substr(pos, have));
    pos = end + 1;
  }
  // Nothing is written to header until all three fields are in.
  header = RloginHeader{};
  header.client_user = fields[0];
  header.server_user = fields[1];
  const size_t slash = fields[2].find('/');
  // With no slash, slash is npos and substr takes the whole text.
  header.terminal_type = fields[2].substr(0, slash);
  if (slash != std::string::npos) {
    const std::string digits = fields[2].substr(slash + 1);
    long speed = 0;
    bool ok = !digits.empty() && digits.size() <= 9;
    for (char c : digits) {
      if (c < '0' || c > '9') ok = false;
      speed = speed * 10 + (c - '0');
    }
    header.speed = ok ? speed : 0;
  }
  consumed = pos;
  return GreetingState::kDone;
}

std::string TelnetGreeting::Offer() {
  return Bytes({kIac, kDo, kOptTtype});
}

std::string TelnetGreeting::Feed(std::string_view bytes) {
  std::string reply;
  for (const char ch : bytes) {
    // bad_ is never cleared, so after an over-long type the rest of this input and all later input
    // is ignored.
    if (bad_) break;
    const auto c = static_cast<unsigned char>(ch);
    switch (parse_) {
      case Parse::kData:
        if (c == kIac) {
          parse_ = Parse::kIac;
        } else {
          ++dropped_;
        }
        break;
      case Parse::kIac:
        // WILL, WONT, DO and DONT are 251 to 254 without a gap. Each is followed by an option
        // byte, which may arrive in a later Feed, so the verb is kept in verb_.
        if (c >= kWill && c <= kDont) {
          verb_ = c;
          parse_ = Parse::kOption;
        } else if (c == kSb) {
          sub_.clear();
          // Each block starts with a clear flag, so a long block of some other option does not
          // spoil the terminal type that follows.
          sub_too_long_ = false;
          parse_ = Parse::kSub;
        } else {
          // IAC IAC is a data byte; any other command (NOP, AYT...) carries
          // nothing the start needs.
          if (c == kIac) ++dropped_;
          parse_ = Parse::kData;
        }
        break;
      case Parse::kOption:
        Command(verb_, c, reply);
        parse_ = Parse::kData;
        break;
      case Parse::kSub:
        if (c == kIac) {
          parse_ = Parse::kSubIac;
        } else if (sub_.size() < kGreetingFieldMax + 2) {
          sub_.push_back(ch);
        } else {
          sub_too_long_ = true;
        }
        break;
      case Parse::kSubIac:
        if (c == kSe) {
          Subnegotiation(reply);
          parse_ = Parse::kData;
        } else {
          // IAC IAC inside is one FFh byte; anything else ends the block.
          if (c == kIac && sub_.size() < kGreetingFieldMax + 2) sub_.push_back(ch);
          parse_ = c == kIac ? Parse::kSub : Parse::kData;
        }
        break;
    }
  }
  return reply;
}

void TelnetGreeting::Command(unsigned char verb, unsigned char option, std::string& reply) {
  if ((option == kOptEcho || option == kOptSga) && (verb == kDo || verb == kDont)) {
    // The door offers these itself once it runs; a request now is met then.
  } else if (option == kOptTtype && (verb == kWill || verb == kWont)) {
    // Without this, a client repeating WILL would draw a new SEND each time.
    if (ttype_answered_) return;  // a repeated answer asks nothing new
    ttype_answered_ = true;
    if (verb == kWill) {
      reply += Bytes({kIac, kSb, kOptTtype, kTtypeSend, kIac, kSe});
    } else {
      // A refusal also completes the greeting, with an empty terminal type.
      ttype_done_ = true;
    }
  } else if (verb == kWill) {
    reply += Bytes({kIac, kDont, option});
  } else if (verb == kDo) {
    reply += Bytes({kIac, kWont, option});
  }
}

void TelnetGreeting::Subnegotiation(std::string& /*reply*/) {
  if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kOptTtype ||
      static_cast<unsigned char>(sub_[1]) != kTtypeIs) {
    return;  // some other option's block: nothing the start needs
  }
  // sub_ stops growing at 130 bytes, so the flag is what tells a name of 129 from one of 128. The
  // option is checked first, so an over-long block of another kind is passed over and not treated
  // as bad.
  if (sub_too_long_ || sub_.size() - 2 > kGreetingFieldMax) {
    bad_ = true;
    return;
  }
  terminal_type_ = sub_.substr(2);
  ttype_done_ = true;
}

GreetingState TelnetGreeting::State() const {
  // Bad comes before done: an over-long type sent after a good one still fails the greeting.
  if (bad_) return GreetingState::kBad;
  if (ttype_done_) return GreetingState::kDone;
  return GreetingState::kNeedMore;
}

bool TerminalTypeIsAnsi(std::string_view type) {
  const std::string lower = Lower(type);
  for (const char* plain : {"dumb", "unknown", "network", "tty", "glasstty", "none", "teletype"}) {
    // The whole name must match, so "dumb-emacs" counts as ANSI.
    if (lower == plain) return false;
  }
  return true;
}

bool TerminalTypeIsUtf8(std::string_view type) {
  const std::string lower = Lower(type);
  for (const char* family : {"xterm", "screen", "tmux", "rxvt", "putty", "vte", "gnome",
                             "konsole", "alacritty", "kitty", "foot", "wezterm", "iterm"}) {
    const std::string_view name(family);
    // A family name must end the type or be followed by - or a dot: "screen.xterm-256color"
    // matches and "xtermish" does not. "linux" is compared whole, below.
    if (lower.rfind(name, 0) == 0 &&
        (lower.size() == name.size() || lower[name.size()] == '-' || lower[name.size()] == '.')) {
      return true;
    }
  }
  return lower == "linux";
}

std::string CleanCallerText(std::string_view text, size_t max) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Control bytes go before the trim, so a space hidden behind a trailing CR is trimmed too.
    if (c < 0x20 || c == 0x7F) continue;
    out.push_back(ch);
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace quenderby
