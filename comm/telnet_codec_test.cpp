/*
 * Feeds byte strings to the telnet decoder and encoder and compares what comes out, with no
 * connection involved. Most decoder tests are tables: a new Decoder per case, one pass of input,
 * then the keys, the answers and, where it matters, the recorded window size or terminal type.
 * Tests of the door's own negotiation call Offer or Ask first, because the same reply is treated
 * differently when nothing was requested. The encoder is checked by a table and by a round trip
 * through the decoder.
 */
#include "comm/telnet_codec.h"
#include "tests/fakes/caller_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace quenderby {

namespace {

using telnet::Decoder;

const std::string kIac = Bytes({255});
// Both include the leading IAC, unlike telnet::kSb and telnet::kSe, which are the single command
// bytes.
const std::string kSb = Bytes({255, 250});
const std::string kSe = Bytes({255, 240});

struct DecodeCase {
  const char* name;
  std::string input;
  std::string keys;
  std::string answers;
};

// Appends to keys and answers without clearing them, so the results of several reads can be
// joined. The length is passed along, so NUL bytes in the input count.
void DecodeAll(Decoder& d, const std::string& in, std::string& keys, std::string& answers) {
  telnet::Decode(d, reinterpret_cast<const uint8_t*>(in.data()), in.size(), keys, answers);
}

// No case offers or asks for anything, so requests meet the rules for a session negotiated
// elsewhere. In the case of a command inside SB, IAC DO ends the block begun with 31 1 2, option 5
// is refused with WONT 5, and e is a key again. In CR CR LF the second CR is a key and sets the
// flag anew, so the LF is dropped.
TEST(TelnetDecode, Table) {
  const DecodeCase cases[] = {
      {"plain text", "hello", "hello", ""},
      {"IAC IAC is data FFh", "a" + Bytes({255, 255}) + "b", "a" + Bytes({255}) + "b", ""},
      {"two-byte commands vanish", "a" + Bytes({255, 241, 255, 249, 255, 246, 255, 244}) + "b", "ab",
       ""},
      {"undefined command byte vanishes", "a" + Bytes({255, 7}) + "b", "ab", ""},
      {"WONT and DONT are never answered", Bytes({255, 252, 1, 255, 254, 3, 255, 252, 99}) + "x",
       "x", ""},
      {"DO of an unknown option is refused", Bytes({255, 253, 5}), "", Bytes({255, 252, 5})},
      {"WILL of an unknown option is refused", Bytes({255, 251, 99}), "", Bytes({255, 254, 99})},
      {"DO LINEMODE refused", Bytes({255, 253, 34}), "", Bytes({255, 252, 34})},
      {"WILL LINEMODE refused", Bytes({255, 251, 34}), "", Bytes({255, 254, 34})},
      {"WILL ECHO from the client refused", Bytes({255, 251, 1}), "", Bytes({255, 254, 1})},
      {"DO ECHO acknowledges the BBS", Bytes({255, 253, 1}), "", ""},
      {"DO SGA acknowledges the BBS", Bytes({255, 253, 3}), "", ""},
      {"DO BINARY acknowledges the BBS", Bytes({255, 253, 0}), "", ""},
      {"WILL NAWS, TTYPE, SGA, BINARY acknowledge",
       Bytes({255, 251, 31, 255, 251, 24, 255, 251, 3, 255, 251, 0}), "", ""},
      {"DO NAWS asked of the door is refused", Bytes({255, 253, 31}), "", Bytes({255, 252, 31})},
      {"option byte FFh is an option, not data", Bytes({255, 253, 255}) + "z", "z", Bytes({255, 252, 255})},
      {"option byte CR is not a key", Bytes({255, 251, 13}) + "\n", "\n", Bytes({255, 254, 13})},
      {"NAWS subnegotiation", "a" + kSb + Bytes({31, 0, 80, 0, 24}) + kSe + "b", "ab", ""},
      {"IAC IAC inside SB stays inside", kSb + Bytes({24, 0, 255, 255, 65, 66}) + kSe + "c", "c",
       ""},
      {"SB holding the bytes of a request answers nothing",
       kSb + Bytes({24, 253, 5, 251, 7}) + kSe + "d", "d", ""},
      {"IAC command inside SB ends it", kSb + Bytes({31, 1, 2}) + Bytes({255, 253, 5}) + "e", "e",
       Bytes({255, 252, 5})},
      {"CR LF gives CR", "a\r\nb", "a\rb", ""},
      {"CR NUL gives CR", Bytes({'a', 13, 0, 'b'}), "a\rb", ""},
      {"CR alone stays", "a\rb", "a\rb", ""},
      {"CR CR LF gives two CRs", "\r\r\n", "\r\r", ""},
      {"LF alone stays", "a\nb", "a\nb", ""},
      {"NUL alone stays", Bytes({'a', 0, 'b'}), Bytes({'a', 0, 'b'}), ""},
      {"CR LF LF keeps the second LF", "\r\n\n", "\r\n", ""},
      {"command between CR and LF", Bytes({13, 255, 241, 10}) + "x", "\rx", ""},
      {"CR then IAC IAC", Bytes({13, 255, 255, 10}), Bytes({13, 255, 10}), ""},
  };
  for (const auto& c : cases) {
    // New for each case, as a CR or an open command at the end of one input would change how the
    // next begins.
    Decoder d;
    std::string keys, answers;
    DecodeAll(d, c.input, keys, answers);
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(answers, c.answers) << c.name;
  }
}

// Every split point of a stream with commands, subnegotiation and line ends
// gives the same keys and answers as decoding it whole.
TEST(TelnetDecode, SplitAnywhereGivesTheSameResult) {
  // Decoded whole: the LF after ab CR goes, DO 5 is refused, IAC IAC gives FFh, the NUL after c CR
  // goes, the subnegotiation vanishes, and WILL 1 is refused between d CR and its LF, which is
  // dropped all the same. The answers are WONT 5 and DONT 1.
  const std::string stream = "ab\r\n" + Bytes({255, 253, 5, 255, 255}) + "c\r" + Bytes({0}) + kSb +
                             Bytes({24, 0, 255, 255, 'x'}) + kSe + "d\r" + Bytes({255, 251, 1}) + "\ne";
  Decoder whole;
  std::string want_keys, want_answers;
  DecodeAll(whole, stream, want_keys, want_answers);
  // Pins the keys themselves; without it, whole and split decoding could agree on the same wrong
  // result.
  ASSERT_EQ(want_keys, "ab\r" + Bytes({255}) + "c\rd\re");
  // Both ends are included, so one of the reads is empty at cut 0 and at the full length.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Decoder d;
    std::string keys, answers;
    DecodeAll(d, stream.substr(0, cut), keys, answers);
    DecodeAll(d, stream.substr(cut), keys, answers);
    EXPECT_EQ(keys, want_keys) << "cut at " << cut;
    EXPECT_EQ(answers, want_answers) << "cut at " << cut;
  }
}

// The CR is a key as soon as it arrives; the LF of a later read is dropped.
TEST(TelnetDecode, CrAtTheEndOfAReadIsDeliveredAtOnce) {
  Decoder d;
  std::string keys, answers;
  DecodeAll(d, "why?\r", keys, answers);
  EXPECT_EQ(keys, "why?\r");
  DecodeAll(d, "\n", keys, answers);
  EXPECT_EQ(keys, "why?\r");
  DecodeAll(d, "\n", keys, answers);  // a second LF is a byte of its own
  EXPECT_EQ(keys, "why?\r\n");
}

// The options the door offers (ECHO, SGA) and asks for (NAWS) itself: each
// peer reply after the door's requests, with the answers it must give. No
// reply is answered twice, so nothing can loop.
TEST(TelnetDecode, OwnNegotiation) {
  // In the case confirmed once, DO 1 turns ECHO on, the first DONT 1 is answered with WONT 1, and
  // the second finds it off and gets nothing; NAWS runs the same way with WILL and WONT. After
  // DONT 3 the offer is gone, and the later DO 3 is silent because SGA counts as an
  // acknowledgement. WILL ECHO is refused although ECHO was offered, as the two sides are kept
  // apart.
  const DecodeCase cases[] = {
      {"agreement taken silently", Bytes({255, 253, 1, 255, 253, 3, 255, 251, 31}), "", ""},
      {"agreement repeated stays silent",
       Bytes({255, 253, 1, 255, 253, 1, 255, 253, 3, 255, 253, 3, 255, 251, 31, 255, 251, 31}), "",
       ""},
      {"refusal of a pending offer is silent", Bytes({255, 254, 1, 255, 252, 31}), "", ""},
      {"refusal after agreement is confirmed once",
       Bytes({255, 253, 1, 255, 254, 1, 255, 254, 1, 255, 251, 31, 255, 252, 31, 255, 252, 31}), "",
       Bytes({255, 252, 1, 255, 254, 31})},
      {"agreement again after a refusal is silent", Bytes({255, 254, 3, 255, 253, 3}), "", ""},
      {"client's WILL ECHO still refused", Bytes({255, 251, 1}), "", Bytes({255, 254, 1})},
      {"other requests as before", Bytes({255, 253, 5, 255, 251, 34}), "",
       Bytes({255, 252, 5, 255, 254, 34})},
  };
  for (const auto& c : cases) {
    Decoder d;
    std::string sent;
    telnet::Offer(d, telnet::kOptEcho, sent);
    telnet::Offer(d, telnet::kOptSga, sent);
    telnet::Ask(d, telnet::kOptNaws, sent);
    telnet::Offer(d, telnet::kOptEcho, sent);  // already offered: nothing more
    ASSERT_EQ(sent, Bytes({255, 251, 1, 255, 251, 3, 255, 253, 31}));
    std::string keys, answers;
    DecodeAll(d, c.input, keys, answers);
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(answers, c.answers) << c.name;
  }
  Decoder d;
  std::string sent, keys, answers;
  telnet::Offer(d, telnet::kOptEcho, sent);
  DecodeAll(d, Bytes({255, 253, 1}), keys, answers);
  EXPECT_TRUE(telnet::UsOn(d, telnet::kOptEcho));
  // This decoder never asked for NAWS, and agreement on ECHO must not show up on the other side.
  EXPECT_FALSE(telnet::HimOn(d, telnet::kOptNaws));
}

// A NAWS report gives the window size, asked for or not; a later one (a
// resize) replaces it; a short or long one, or one cut off by a command,
// gives none.
TEST(TelnetDecode, WindowSizeReports) {
  // A report needs exactly four bytes after the option once doubled FFh are reduced, and IAC SE at
  // the end. The resize case gives 1 * 256 + 44 = 300 columns. In the last case all four bytes
  // came, but IAC NOP ends the block, so nothing is recorded.
  struct {
    const char* name;
    std::string input;
    uint16_t columns, rows;
    uint32_t reports;
    std::string keys;
  } cases[] = {
      {"one report", "a" + kSb + Bytes({31, 0, 132, 0, 50}) + kSe + "b", 132, 50, 1, "ab"},
      {"a resize replaces it",
       kSb + Bytes({31, 0, 80, 0, 24}) + kSe + kSb + Bytes({31, 1, 44, 0, 60}) + kSe, 300, 60, 2, ""},
      {"FFh doubled inside", kSb + Bytes({31, 0, 255, 255, 0, 30}) + kSe, 255, 30, 1, ""},
      {"too short", kSb + Bytes({31, 0, 80, 0}) + kSe, 0, 0, 0, ""},
      {"too long", kSb + Bytes({31, 0, 80, 0, 24, 9}) + kSe, 0, 0, 0, ""},
      {"another option", kSb + Bytes({24, 0, 80, 0, 24}) + kSe, 0, 0, 0, ""},
      {"cut off by a command", kSb + Bytes({31, 0, 80, 0, 24}) + Bytes({255, 241}) + "x", 0, 0, 0, "x"},
  };
  for (const auto& c : cases) {
    Decoder d;
    std::string keys, answers;
    DecodeAll(d, c.input, keys, answers);
    EXPECT_EQ(d.window_columns, c.columns) << c.name;
    EXPECT_EQ(d.window_rows, c.rows) << c.name;
    EXPECT_EQ(d.window_reports, c.reports) << c.name;
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

// Asked for its terminal type, a client that agrees is sent SEND once, and
// its IS reply gives the name, cleaned; a reply nobody asked for gives none.
TEST(TelnetDecode, TerminalTypeWhenAsked) {
  // Option 24 followed by 1, SEND; the replies in the table carry 0, IS, in that place.
  const std::string send = kSb + Bytes({24, 1}) + kSe;
  struct {
    const char* name;
    bool asked;
    std::string input;
    std::string answers;
    std::string type;
    uint32_t reports;
  } cases[] = {
      {"agree, then the name", true, Bytes({255, 251, 24}) + kSb + Bytes({24, 0}) + "XTERM-256COLOR" + kSe,
       send, "XTERM-256COLOR", 1},
      {"agreement repeated asks once", true, Bytes({255, 251, 24, 255, 251, 24}), send, "", 0},
      {"refused", true, Bytes({255, 252, 24}), "", "", 0},
      {"control bytes and FFh dropped", true,
       Bytes({255, 251, 24}) + kSb + Bytes({24, 0, 'A', 27, 'N', 255, 255, 'S', 7, 'I'}) + kSe, send,
       "ANSI", 1},
      {"cut at 40", true, Bytes({255, 251, 24}) + kSb + Bytes({24, 0}) + std::string(60, 'x') + kSe, send,
       std::string(40, 'x'), 1},
      {"not asked: no name, no SEND", false,
       Bytes({255, 251, 24}) + kSb + Bytes({24, 0}) + "VT100" + kSe, "", "", 0},
  };
  for (const auto& c : cases) {
    Decoder d;
    std::string sent;
    // The request goes to a string of its own, so answers holds just what the client's bytes
    // brought about. Without it, WILL TTYPE passes as an acknowledgement and the name is ignored.
    if (c.asked) telnet::Ask(d, telnet::kOptTtype, sent);
    std::string keys, answers;
    DecodeAll(d, c.input, keys, answers);
    EXPECT_EQ(answers, c.answers) << c.name;
    EXPECT_EQ(std::string(d.terminal_type), c.type) << c.name;
    EXPECT_EQ(d.terminal_type_reports, c.reports) << c.name;
    EXPECT_EQ(keys, "") << c.name;
  }
}

// The row of 254, 253, 251 and 240 shows that command bytes with no FFh before them go out
// unchanged.
TEST(TelnetEncode, DoublesFFhAndNothingElse) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain\r\n", "plain\r\n"},
      {Bytes({255}), Bytes({255, 255})},
      {Bytes({'a', 255, 255, 'b', 0, 13}), Bytes({'a', 255, 255, 255, 255, 'b', 0, 13})},
      {Bytes({254, 253, 251, 240}), Bytes({254, 253, 251, 240})},
  };
  for (const auto& c : cases) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(c.in.data());
    telnet::Encode(p, c.in.size(), out);
    EXPECT_EQ(out, c.out);
    // EncodedSize must agree with what Encode really appends.
    EXPECT_EQ(telnet::EncodedSize(p, c.in.size()), c.out.size());
  }
}

TEST(TelnetEncode, DecodingTheEncodingGivesTheBytesBack) {
  std::string all;
  // With no CR among the bytes, the decoder's dropping of an LF or NUL after CR cannot come into
  // play. The other 255 values encode to 256 bytes, as FFh alone is doubled.
  for (int i = 0; i < 256; ++i)
    if (i != 13) all.push_back(static_cast<char>(i));
  std::string encoded;
  telnet::Encode(reinterpret_cast<const uint8_t*>(all.data()), all.size(), encoded);
  Decoder d;
  std::string keys, answers;
  DecodeAll(d, encoded, keys, answers);
  EXPECT_EQ(keys, all);
  // An FFh left single would start a command and could lose a key or draw an answer.
  EXPECT_EQ(answers, "");
}

}  // namespace

}  // namespace quenderby
