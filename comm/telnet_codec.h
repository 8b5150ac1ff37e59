// The telnet codec: the input decoder and output encoder of TelnetPort, over
// bytes in memory (RFC 854 and 855), so that tests and the fuzzer feed it
// directly. The decoder is a byte-at-a-time state machine whose state
// survives between reads; it holds no buffer of its own, only its state. The
// port owns one decoder per connection.
//
// Input:
//   IAC IAC                  the data byte FFh
//   IAC WILL|WONT|DO|DONT x  consumed; may queue an answer (below)
//   IAC SB ... IAC SE        consumed whole; IAC IAC inside is part of it. An
//                            IAC followed by anything but IAC or SE inside it
//                            ends the subnegotiation, and that command is
//                            then read as a command of its own, so a broken
//                            subnegotiation cannot swallow the session.
//   IAC any other byte       a two-byte command (NOP, GA, AYT, ...): consumed
//   CR LF, CR NUL            CR alone. The CR is delivered at once; the decoder
//                            remembers it and drops an LF or NUL that follows,
//                            even when it arrives in a later read or after a
//                            command in between.
//   anything else            data
// No command byte ever becomes data.
//
// Answers. The door runs inside a session that the BBS has already
// negotiated (it normally offered WILL ECHO and WILL SGA and asked for DO
// NAWS, TTYPE, BINARY), and the client's answers to that may still be on
// their way when the door starts. Answering one of them with a refusal would
// switch off what the BBS agreed on (WONT ECHO after a late DO ECHO leaves the
// client echoing locally). So:
//   DO x,   x one of BINARY, ECHO, SGA                 no answer
//   WILL x, x one of BINARY, SGA, TTYPE, NAWS, TSPEED,
//           XDISPLOC, ENVIRON, NEW-ENVIRON, CHARSET    no answer
//   DO x  for any other x                              IAC WONT x
//   WILL x for any other x                             IAC DONT x
//   WONT x, DONT x                                     never answered
// The decoder starts no negotiation of its own and never answers a refusal of
// an option it did not offer, so it can never loop with a peer.
//
// Options the door negotiates itself (Offer: IAC WILL x, Ask: IAC DO x; the
// line the door answers on its own, where nobody else negotiated) follow the
// option states of RFC 1143: the peer's agreement (DO x after WILL x, WILL x
// after DO x) is taken without an answer, also when repeated; a refusal of an
// offer still pending is taken without an answer; a refusal of an option
// that was on (DONT x, WONT x) turns it off and is confirmed once (IAC WONT x,
// IAC DONT x); a second refusal finds it off and answers nothing. No sequence
// of peer bytes makes the door answer more than once per request, so no two
// programs can loop.
//
// NAWS (option 31): a subnegotiation IAC SB NAWS w1 w0 h1 h0 IAC SE, asked
// for or not (a client sends one after each resize), records the window's
// width and height (0 is "not known") and counts the reports.
//
// TERMINAL-TYPE (option 24), when the door asked for it (Ask): the client's
// agreement (WILL TTYPE, the first time) is answered with
// IAC SB TTYPE SEND IAC SE, and its reply IAC SB TTYPE IS <name> IAC SE
// records the name (printable ASCII only, at most kMaxTerminalType
// characters; anything else in it is dropped) and counts the replies.
//
// Output: every FFh goes out as IAC IAC; nothing else is changed.
#ifndef QUENDERBY_COMM_TELNET_CODEC_H_
#define QUENDERBY_COMM_TELNET_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace quenderby {

namespace telnet {

constexpr uint8_t kSe = 240;
constexpr uint8_t kNop = 241;
constexpr uint8_t kGa = 249;
constexpr uint8_t kSb = 250;
constexpr uint8_t kWill = 251;
constexpr uint8_t kWont = 252;
constexpr uint8_t kDo = 253;
constexpr uint8_t kDont = 254;
constexpr uint8_t kIac = 255;

constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSga = 3;
constexpr uint8_t kOptStatus = 5;
constexpr uint8_t kOptTtype = 24;
constexpr uint8_t kOptNaws = 31;
constexpr uint8_t kOptTspeed = 32;
constexpr uint8_t kOptLinemode = 34;
constexpr uint8_t kOptXdisploc = 35;
constexpr uint8_t kOptEnviron = 36;
constexpr uint8_t kOptNewEnviron = 39;
constexpr uint8_t kOptCharset = 42;

constexpr size_t kMaxTerminalType = 40;

struct Decoder {
  uint8_t state = 0;       // where in a command the decoder stands
  bool after_cr = false;   // the last data byte was CR: drop an LF or NUL next
  // The options below 64 the door negotiates itself, one bit each: offered
  // or asked for and not yet answered (RFC 1143 WANTYES), and agreed (YES).
  uint64_t us_pending = 0;
  uint64_t us_on = 0;
  uint64_t him_pending = 0;
  uint64_t him_on = 0;
  // The subnegotiation being read: its option, how many bytes of it came
  // (saturating), and the first ones after the option.
  uint8_t sb_option = 0;
  uint8_t sb_length = 0;
  uint8_t sb_bytes[kMaxTerminalType + 1] = {};
  // The window size of the latest whole NAWS report, and how many came.
  uint16_t window_columns = 0;
  uint16_t window_rows = 0;
  uint32_t window_reports = 0;
  // The terminal type of the latest TTYPE IS reply, and how many came.
  char terminal_type[kMaxTerminalType + 1] = {};
  uint32_t terminal_type_reports = 0;
};

// Decodes count bytes. Data bytes are appended to keys, answers to be sent to
// the peer to answers.
void Decode(Decoder& decoder, const uint8_t* bytes, size_t count, std::string& keys,
            std::string& answers);

// Offers the door's side of the option (IAC WILL x appended to out), unless
// it is already offered or on. Only options below 64.
void Offer(Decoder& decoder, uint8_t option, std::string& out);

// Asks for the peer's side of the option (IAC DO x), unless it is already
// asked for or on. Only options below 64.
void Ask(Decoder& decoder, uint8_t option, std::string& out);

// True when the option, offered or asked for, is agreed on.
bool UsOn(const Decoder& decoder, uint8_t option);
bool HimOn(const Decoder& decoder, uint8_t option);

// True when a request for the option is taken as the acknowledgement of
// something the BBS negotiated, and so left unanswered (verb kDo or kWill).
bool IsAcknowledgement(uint8_t verb, uint8_t option);

// Appends the bytes to out with every FFh doubled.
void Encode(const uint8_t* bytes, size_t count, std::string& out);

// The size of the encoding of the bytes: count plus the number of FFh.
size_t EncodedSize(const uint8_t* bytes, size_t count);

}  // namespace telnet

}  // namespace quenderby

#endif  // QUENDERBY_COMM_TELNET_CODEC_H_
