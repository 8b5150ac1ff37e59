#include "comm/telnet_codec.h"

#include <cstring>

namespace quenderby {

namespace telnet {
namespace {

// Decoder states besides the verbs, which stand for "the option byte of this
// verb comes next".
constexpr uint8_t kStateData = 0;
constexpr uint8_t kStateIac = 1;
constexpr uint8_t kStateSb = 2;
constexpr uint8_t kStateSbIac = 3;

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

void Negotiate(uint8_t verb, uint8_t option, std::string& answers) {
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
      decoder.after_cr = false;
      decoder.state = kStateData;
      break;
    case kSb:
      decoder.state = kStateSb;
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

}  // namespace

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
        if (c == kIac) decoder.state = kStateSbIac;
        break;
      case kStateSbIac:
        if (c == kSe) {
          decoder.state = kStateData;
        } else if (c == kIac) {
          decoder.state = kStateSb;  // a doubled FFh inside the subnegotiation
        } else {
          Command(decoder, c, keys);  // unterminated: the command stands alone
        }
        break;
      default:  // a verb: c is its option
        Negotiate(decoder.state, c, answers);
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
