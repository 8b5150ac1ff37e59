/*
 * Turns raw telnet bytes into one edited line and the echo for it. Feed puts the bytes left from
 * the last line before the new ones and runs them through Byte, whose parse state lasts between
 * calls, so a command or escape sequence may be cut anywhere. Bytes are taken until the line is
 * done; Start must be called before the next one.
 */
#include "server/login_line.h"

namespace quenderby::server {

namespace {

constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;
constexpr unsigned char kEsc = 0x1B;

}  // namespace

std::string LoginCharacterMode() { return "\xFF\xFB\x01\xFF\xFB\x03"; }

// parse_ and pending_ must survive this: the LF of the last CR may still be to come, and
// typed-ahead bytes wait there.
void LoginLineEditor::Start(bool masked, size_t max) {
  masked_ = masked;
  max_ = max;
  done_ = false;
  cancelled_ = false;
  line_.clear();
}

std::string LoginLineEditor::Feed(std::string_view bytes) {
  std::string echo;
  std::string input = pending_;
  input.append(bytes);
  pending_.clear();
  size_t i = 0;
  for (; i < input.size() && !done_; ++i) Byte(static_cast<unsigned char>(input[i]), echo);
  pending_ = input.substr(i);
  return echo;
}

void LoginLineEditor::Byte(unsigned char c, std::string& echo) {
  switch (parse_) {
    case Parse::kCr:
      parse_ = Parse::kData;
      // Any other byte after the CR already belongs to the next line and falls through as data.
      if (c == '\n' || c == 0) return;  // the rest of the line's end
      [[fallthrough]];
    case Parse::kData:
      break;
    case Parse::kIac:
      if (c >= kWill && c <= kDont) {
        parse_ = Parse::kOption;
      } else if (c == kSb) {
        parse_ = Parse::kSub;
      } else {
        parse_ = Parse::kData;  // IAC IAC (a byte FFh) and the short commands
      }
      return;
    case Parse::kOption:
      parse_ = Parse::kData;
      return;
    case Parse::kSub:
      if (c == kIac) parse_ = Parse::kSubIac;
      return;
    case Parse::kSubIac:
      // A doubled IAC inside the subnegotiation goes back to kSub; only SE ends it.
      parse_ = c == kSe ? Parse::kData : Parse::kSub;
      return;
    case Parse::kEsc:
      parse_ = (c == '[' || c == 'O') ? Parse::kCsi : Parse::kData;
      return;
    case Parse::kCsi:
      // Parameter bytes such as digits are passed over until a final byte: in ESC [ D that is the
      // D.
      if (c >= 0x40 && c <= 0x7E) parse_ = Parse::kData;
      return;
  }
  // A data byte.
  if (done_) return;
  if (c == kIac) {
    parse_ = Parse::kIac;
  } else if (c == kEsc) {
    parse_ = Parse::kEsc;
  } else if (c == '\r' || c == '\n') {
    if (c == '\r') parse_ = Parse::kCr;
    echo += "\r\n";
    done_ = true;
  } else if (c == 0x08 || c == 0x7F) {
    if (!line_.empty()) {
      // A UTF-8 character goes back whole.
      while (!line_.empty() && (static_cast<unsigned char>(line_.back()) & 0xC0) == 0x80) line_.pop_back();
      // The loop took the continuation bytes; this takes the lead byte, so C3 A4 goes with one
      // Backspace.
      if (!line_.empty()) line_.pop_back();
      echo += "\b \b";
    }
  } else if (c == 0x15) {  // Ctrl-U
    for (const char ch : line_) {
      if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) echo += "\b \b";
    }
    line_.clear();
  } else if (c == 0x03 || c == 0x04) {  // Ctrl-C, Ctrl-D
    cancelled_ = true;
    done_ = true;
  } else if (c >= 0x20 && line_.size() < max_) {
    line_.push_back(static_cast<char>(c));
    // One star per character: the bytes that continue a UTF-8 character
    // show nothing.
    if (masked_) {
      if ((c & 0xC0) != 0x80) echo += '*';
    } else {
      echo += static_cast<char>(c);
    }
  }
}

}  // namespace quenderby::server
