// Fuzz target for the telnet codec. The first byte picks how the rest is read:
//   even: as the bytes a peer sends (with bit 1 set, to a decoder that
//         offered ECHO and SGA and asked for NAWS itself). Decoding them whole and split at any
//         point gives the same keys and answers; every answer is a refusal
//         (IAC WONT x or IAC DONT x) of a DO or WILL in the input; no more
//         keys than bytes; the encoding of the keys decodes back to them.
//   odd:  as a program that builds a stream of data, commands, negotiation
//         and subnegotiation, with the keys and answers it must give; the
//         decoder must give exactly those, so no byte inside a command ever
//         becomes a key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/telnet_codec.h"

using namespace quenderby;

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

void Check(bool ok) {
  if (!ok) std::abort();
}

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Whether the decoders of this input start as the door's own negotiation
// leaves them (ECHO and SGA offered, NAWS asked for).
bool own_negotiation = false;

telnet::Decoder NewDecoder() {
  telnet::Decoder d;
  if (own_negotiation) {
    std::string sent;
    telnet::Offer(d, telnet::kOptEcho, sent);
    telnet::Offer(d, telnet::kOptSga, sent);
    telnet::Ask(d, telnet::kOptNaws, sent);
  }
  return d;
}

void DecodeSplit(const std::string& in, size_t cut, std::string& keys, std::string& answers) {
  telnet::Decoder d = NewDecoder();
  telnet::Decode(d, U(in), cut, keys, answers);
  telnet::Decode(d, U(in) + cut, in.size() - cut, keys, answers);
}

void PeerBytes(const std::string& in) {
  std::string keys, answers;
  telnet::Decoder whole = NewDecoder();
  telnet::Decode(whole, U(in), in.size(), keys, answers);
  Check(keys.size() <= in.size());

  // Every answer follows a request of the peer (with the door's own
  // negotiation, a refusal of an option that was on counts too).
  size_t requests = 0;
  for (size_t i = 0; i + 1 < in.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    if (b == telnet::kDo || b == telnet::kWill) ++requests;
    if (own_negotiation && (b == telnet::kDont || b == telnet::kWont)) ++requests;
  }
  Check(answers.size() % 3 == 0 && answers.size() / 3 <= requests);
  for (size_t i = 0; i < answers.size(); i += 3) {
    Check(static_cast<uint8_t>(answers[i]) == telnet::kIac);
    uint8_t verb = static_cast<uint8_t>(answers[i + 1]);
    Check(verb == telnet::kWont || verb == telnet::kDont);
  }

  // Split at a few points spread over the input (all of them when short).
  size_t step = in.size() < 64 ? 1 : in.size() / 31;
  for (size_t cut = 0; cut <= in.size(); cut += step) {
    std::string k, a;
    DecodeSplit(in, cut, k, a);
    Check(k == keys && a == answers);
  }

  // What the door sends comes back unchanged through a decoder (CR aside,
  // whose following LF or NUL a decoder drops).
  std::string plain;
  for (char c : keys)
    if (static_cast<uint8_t>(c) != kCr) plain.push_back(c);
  std::string encoded;
  telnet::Encode(U(plain), plain.size(), encoded);
  Check(encoded.size() == telnet::EncodedSize(U(plain), plain.size()));
  Check(encoded.size() >= plain.size() && encoded.size() <= 2 * plain.size());
  std::string back, none;
  telnet::Decoder d;
  telnet::Decode(d, U(encoded), encoded.size(), back, none);
  Check(back == plain && none.empty());
}

void Program(const uint8_t* data, size_t size) {
  std::string stream, want_keys, want_answers;
  bool after_cr = false;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    uint8_t op = next();
    switch (op % 4) {
      case 0: {  // one data byte
        uint8_t b = next();
        if (b == telnet::kIac) {
          stream += "\xFF\xFF";
        } else {
          stream.push_back(static_cast<char>(b));
        }
        if (after_cr && (b == kLf || b == 0)) {
          after_cr = false;
        } else {
          want_keys.push_back(static_cast<char>(b));
          after_cr = b == kCr;
        }
        break;
      }
      case 1: {  // a two-byte command: any byte below SB, a lone SE included
        uint8_t c = next();
        if (c >= telnet::kSb) c = telnet::kNop;
        stream.push_back(static_cast<char>(telnet::kIac));
        stream.push_back(static_cast<char>(c));
        break;
      }
      case 2: {  // negotiation
        uint8_t verb = static_cast<uint8_t>(telnet::kWill + next() % 4);
        uint8_t option = next();
        stream.push_back(static_cast<char>(telnet::kIac));
        stream.push_back(static_cast<char>(verb));
        stream.push_back(static_cast<char>(option));
        if ((verb == telnet::kDo || verb == telnet::kWill) &&
            !telnet::IsAcknowledgement(verb, option)) {
          want_answers.push_back(static_cast<char>(telnet::kIac));
          want_answers.push_back(static_cast<char>(verb == telnet::kDo ? telnet::kWont
                                                                        : telnet::kDont));
          want_answers.push_back(static_cast<char>(option));
        }
        break;
      }
      default: {  // subnegotiation with a payload of up to 15 bytes
        size_t length = next() % 16;
        stream += "\xFF\xFA";
        for (size_t k = 0; k < length; ++k) {
          uint8_t b = next();
          stream.push_back(static_cast<char>(b));
          if (b == telnet::kIac) stream.push_back(static_cast<char>(b));
        }
        stream += "\xFF\xF0";
        break;
      }
    }
  }
  for (size_t cut = 0; cut <= stream.size(); cut += 1 + stream.size() / 17) {
    std::string keys, answers;
    DecodeSplit(stream, cut, keys, answers);
    Check(keys == want_keys);
    Check(answers == want_answers);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    own_negotiation = (data[0] & 2) != 0;
    PeerBytes(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  } else {
    own_negotiation = false;
    Program(data + 1, size - 1);
  }
  return 0;
}
