/*
 * Separates received bytes into keys and answers with a state machine that Decode feeds one byte
 * at a time. Decode handles data itself and hands on the rest: Command takes the byte after an
 * IAC, Negotiate the option after a verb, and the subnegotiation functions collect a block and
 * evaluate it. Their state is in the caller's Decoder, so a command cut by a read goes on in the
 * next call. Offer and Ask set the pending bits Negotiate consults, so they must come before the
 * peer's reply is decoded. Encode keeps no state.
 */
#include "comm/telnet_codec.h"

#include <algorithm>
#include <cstring>

namespace quenderby {

namespace telnet {
namespace {

// Decoder states besides the verbs, which stand for "the option byte of this
// verb comes next".
constexpr uint8_t kStateData = 0;
// The states share one byte with the verbs 251 to 254, so a new state must stay clear of those
// values.
constexpr uint8_t kStateIac = 1;
constexpr uint8_t kStateSb = 2;
constexpr uint8_t kStateSbIac = 3;

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

void Answer(uint8_t verb, uint8_t option, std::string& answers) {
  answers.push_back(static_cast<char>(kIac));
  answers.push_back(static_cast<char>(verb));
  answers.push_back(static_cast<char>(option));
}

// Options from 64 up get no bit, which also avoids an undefined shift; they can be neither pending
// nor on.
uint64_t OptionBit(uint8_t option) { return option < 64 ? uint64_t{1} << option : 0; }

// The option states of one side (RFC 1143, without the queue: the door never
// changes its mind during a call). True when the request was one of an
// option this side negotiates itself, and has been taken.
bool TakeOwn(uint64_t& pending, uint64_t& on, bool agree, uint8_t refusal, uint8_t option,
             std::string& answers) {
  const uint64_t bit = OptionBit(option);
  // Neither pending nor on: Negotiate's general rule applies, which leaves refusals unanswered. A
  // second DONT ends here, as the first one cleared the bit.
  if (((pending | on) & bit) == 0) return false;
  if (agree) {
    pending &= ~bit;
    on |= bit;
  } else if ((pending & bit) != 0) {
    pending &= ~bit;  // refused before it was on: nothing to confirm
  } else {
    on &= ~bit;
    Answer(refusal, option, answers);  // it was on: confirm it is off
  }
  return true;
}

constexpr uint8_t kTtypeIs = 0;
constexpr uint8_t kTtypeSend = 1;

void Negotiate(Decoder& d, uint8_t verb, uint8_t option, std::string& answers) {
  const bool us = verb == kDo || verb == kDont;
  const bool agree = verb == kDo || verb == kWill;
  // Read before TakeOwn changes the bit, so that only the step from off to on sends the request.
  const bool ttype_was_on = HimOn(d, kOptTtype);
  if (us ? TakeOwn(d.us_pending, d.us_on, agree, kWont, option, answers)
         : TakeOwn(d.him_pending, d.him_on, agree, kDont, option, answers)) {
    // The client agreed to tell its terminal type: ask for it, once.
    if (option == kOptTtype && !ttype_was_on && HimOn(d, kOptTtype)) {
      const char send[] = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptTtype),
                           static_cast<char>(kTtypeSend), static_cast<char>(kIac), static_cast<char>(kSe)};
      answers.append(send, sizeof send);
    }
    return;
  }
  if (verb != kDo && verb != kWill) return;
  if (IsAcknowledgement(verb, option)) return;
  answers.push_back(static_cast<char>(kIac));
  answers.push_back(static_cast<char>(verb == kDo ? kWont : kDont));
  answers.push_back(static_cast<char>(option));
}

void Command(Decoder& decoder, uint8_t c, std::string& keys) {
  switch (c) {
    case kIac:
      keys.push_back(static_cast<char>(kIac));
      // The FFh is data, so an LF after CR IAC IAC is a key of its own. The other commands leave
      // after_cr alone.
      decoder.after_cr = false;
      decoder.state = kStateData;
      break;
    case kSb:
      decoder.state = kStateSb;
      decoder.sb_length = 0;
      break;
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      decoder.state = c;
      break;
    default:  // NOP, GA, AYT and every other two-byte command
      decoder.state = kStateData;
      break;
  }
}

// A byte of a subnegotiation's contents.
void SubnegotiationByte(Decoder& d, uint8_t c) {
  // sb_length counts the option byte too, so contents byte n goes to sb_bytes[n - 1]. Bytes beyond
  // the array are counted but not stored.
  if (d.sb_length == 0) {
    d.sb_option = c;
  } else if (d.sb_length <= sizeof d.sb_bytes) {
    d.sb_bytes[d.sb_length - 1] = c;
  }
  // Stops at 255: wrapping to 0 would make a later byte overwrite the option.
  if (d.sb_length < 255) ++d.sb_length;
}

void SubnegotiationEnd(Decoder& d) {
  if (d.sb_option == kOptTtype && d.sb_length >= 2 && d.sb_bytes[0] == kTtypeIs &&
      HimOn(d, kOptTtype)) {
    // Takes off the option and the IS byte; the check for 2 above keeps this from going below
    // zero. A 60-character name gives sb_length 62, so 60, cut to 40. The cut comes before the
    // filter, so dropped bytes use up room too.
    const size_t length = std::min<size_t>(d.sb_length - 2, kMaxTerminalType);
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i) {
      const uint8_t c = d.sb_bytes[1 + i];
      if (c >= 0x20 && c < 0x7F) d.terminal_type[kept++] = static_cast<char>(c);
    }
    d.terminal_type[kept] = '\0';
    ++d.terminal_type_reports;
    return;
  }
  // 5 is the option and four size bytes, counted after doubled FFh are reduced to one. The high
  // byte comes first: 1, 44 is 300 columns.
  if (d.sb_option != kOptNaws || d.sb_length != 5) return;
  d.window_columns = static_cast<uint16_t>(d.sb_bytes[0] << 8 | d.sb_bytes[1]);
  d.window_rows = static_cast<uint16_t>(d.sb_bytes[2] << 8 | d.sb_bytes[3]);
  ++d.window_reports;
}

void Request(uint64_t& pending, uint64_t on, uint8_t verb, uint8_t option, std::string& out) {
  const uint64_t bit = OptionBit(option);
  if (bit == 0 || ((pending | on) & bit) != 0) return;
  pending |= bit;
  Answer(verb, option, out);
}

}  // namespace

void Offer(Decoder& decoder, uint8_t option, std::string& out) {
  Request(decoder.us_pending, decoder.us_on, kWill, option, out);
}

void Ask(Decoder& decoder, uint8_t option, std::string& out) {
  Request(decoder.him_pending, decoder.him_on, kDo, option, out);
}

bool UsOn(const Decoder& decoder, uint8_t option) { return (decoder.us_on & OptionBit(option)) != 0; }
bool HimOn(const Decoder& decoder, uint8_t option) { return (decoder.him_on & OptionBit(option)) != 0; }

bool IsAcknowledgement(uint8_t verb, uint8_t option) {
  if (verb == kDo) {
    return option == kOptBinary || option == kOptEcho || option == kOptSga;
  }
  if (verb == kWill) {
    switch (option) {
      case kOptBinary:
      case kOptSga:
      case kOptTtype:
      case kOptNaws:
      case kOptTspeed:
      case kOptXdisploc:
      case kOptEnviron:
      case kOptNewEnviron:
      case kOptCharset:
        return true;
      default:
        return false;
    }
  }
  return false;
}

void Decode(Decoder& decoder, const uint8_t* bytes, size_t count, std::string& keys,
            std::string& answers) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    switch (decoder.state) {
      case kStateData:
        if (c == kIac) {
          decoder.state = kStateIac;
        } else if (decoder.after_cr && (c == kLf || c == 0)) {
          decoder.after_cr = false;
        } else {
          keys.push_back(static_cast<char>(c));
          decoder.after_cr = (c == kCr);
        }
        break;
      case kStateIac:
        Command(decoder, c, keys);
        break;
      case kStateSb:
        if (c == kIac) {
          decoder.state = kStateSbIac;
        } else {
          SubnegotiationByte(decoder, c);
        }
        break;
      case kStateSbIac:
        if (c == kSe) {
          SubnegotiationEnd(decoder);
          decoder.state = kStateData;
        } else if (c == kIac) {
          SubnegotiationByte(decoder, c);
          decoder.state = kStateSb;  // a doubled FFh inside the subnegotiation
        } else {
          // Command sets the next state itself. After IAC SB 31 1 2 IAC DO 5 the collected bytes
          // are given up, and 5 is read as the option of DO.
          Command(decoder, c, keys);  // unterminated: the command stands alone
        }
        break;
      default:  // a verb: c is its option
        // The state is the verb itself, so it is reset only after the call. FFh or CR is plain
        // option data here.
        Negotiate(decoder, decoder.state, c, answers);
        decoder.state = kStateData;
        break;
    }
  }
}

void Encode(const uint8_t* bytes, size_t count, std::string& out) {
  // Runs without an FFh are copied whole; each FFh is doubled.
  const uint8_t* end = bytes + count;
  while (bytes < end) {
    const auto* iac = static_cast<const uint8_t*>(std::memchr(bytes, kIac, static_cast<size_t>(end - bytes)));
    // The run includes the FFh and one more is added after it: a FFh b goes out as a FFh, FFh,
    // then b.
    const uint8_t* run_end = iac != nullptr ? iac + 1 : end;
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(run_end - bytes));
    if (iac != nullptr) out.push_back(static_cast<char>(kIac));
    bytes = run_end;
  }
}

size_t EncodedSize(const uint8_t* bytes, size_t count) {
  size_t size = count;
  for (size_t i = 0; i < count; ++i) size += (bytes[i] == kIac);
  return size;
}

}  // namespace telnet

}  // namespace quenderby
