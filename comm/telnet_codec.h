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
// The decoder starts no negotiation and never answers a refusal, so it can
// never loop with a peer.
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

struct Decoder {
  uint8_t state = 0;       // where in a command the decoder stands
  bool after_cr = false;   // the last data byte was CR: drop an LF or NUL next
};

// Decodes count bytes. Data bytes are appended to keys, answers to be sent to
// the peer to answers.
void Decode(Decoder& decoder, const uint8_t* bytes, size_t count, std::string& keys,
            std::string& answers);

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
