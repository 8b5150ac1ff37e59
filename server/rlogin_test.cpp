/*
 * Checks the rlogin header reader, the telnet greeting and the terminal-type and name helpers on
 * byte strings in memory. Input that may arrive in pieces is cut at many places, since the split
 * must not change the result. The constants and TypeIs between the tests are the client and server
 * telnet sequences from which the greeting tests are put together.
 */
#include "server/rlogin.h"

#include <gtest/gtest.h>

#include <string>

namespace quenderby {

namespace {

using namespace std::string_literals;

TEST(RloginHeader, ReadsTheFieldsOnlyOnceTheyAreAllIn) {
  // The s suffix keeps the NULs, the first of which would otherwise end the string at once.
  const std::string header = "\0bbsuser\0Mirela Oakhurst\0xterm-256color/38400\0"s;
  RloginHeader h;
  size_t consumed = 0;
  // Every cut short of the last NUL asks for more.
  for (size_t cut = 0; cut < header.size(); ++cut) {
    EXPECT_EQ(ParseRloginHeader(header.substr(0, cut), h, consumed), GreetingState::kNeedMore)
        << cut;
  }
  // What the caller typed after the header must stay outside consumed.
  ASSERT_EQ(ParseRloginHeader(header + "typed", h, consumed), GreetingState::kDone);
  EXPECT_EQ(consumed, header.size());
  EXPECT_EQ(h.client_user, "bbsuser");
  EXPECT_EQ(h.server_user, "Mirela Oakhurst");
  EXPECT_EQ(h.terminal_type, "xterm-256color");
  EXPECT_EQ(h.speed, 38400);
}

TEST(RloginHeader, OddSpeedsAndBadHeaders) {
  // Four NULs make a whole header with three empty fields. The last two rows stand on either side
  // of the limit: 129 bytes are refused even with no NUL yet, while 128 are accepted and the
  // reader goes on to wait for the third field.
  const struct {
    std::string bytes;
    GreetingState state;
    std::string terminal;
    long speed;
  } cases[] = {
      {"\0a\0b\0ansi\0"s, GreetingState::kDone, "ansi", 0},
      {"\0a\0b\0ansi/\0"s, GreetingState::kDone, "ansi", 0},
      {"\0a\0b\0ansi/96OO\0"s, GreetingState::kDone, "ansi", 0},
      {"\0a\0b\0ansi/99999999999\0"s, GreetingState::kDone, "ansi", 0},
      {"\0\0\0\0"s, GreetingState::kDone, "", 0},
      {"a\0b\0c\0d\0"s, GreetingState::kBad, "", 0},  // no leading NUL
      {"\0"s + std::string(kGreetingFieldMax + 1, 'x'), GreetingState::kBad, "", 0},
      {"\0a\0"s + std::string(kGreetingFieldMax, 'x') + "\0"s, GreetingState::kNeedMore, "", 0},
  };
  for (const auto& c : cases) {
    RloginHeader h;
    size_t consumed = 0;
    EXPECT_EQ(ParseRloginHeader(c.bytes, h, consumed), c.state) << c.bytes;
    // The fields are set only on kDone, so there is nothing to compare for the other states.
    if (c.state != GreetingState::kDone) continue;
    EXPECT_EQ(h.terminal_type, c.terminal);
    EXPECT_EQ(h.speed, c.speed);
  }
}

const std::string kWillTtype = "\xFF\xFB\x18";
const std::string kDoEcho = "\xFF\xFD\x01";
const std::string kDoSga = "\xFF\xFD\x03";
const std::string kSend = "\xFF\xFA\x18\x01\xFF\xF0";

// The fourth byte is the IS code, a NUL, so this literal needs the s suffix to reach the name.
std::string TypeIs(const std::string& name) { return "\xFF\xFA\x18\x00"s + name + "\xFF\xF0"; }

TEST(TelnetGreeting, DoneOnceTheTypeIsInWhateverThePieces) {
  const std::string client = kDoEcho + kWillTtype + "\xFF\xFB\x1F" + kDoSga + TypeIs("XTERM");
  // Piece sizes run from one byte to the whole stream, so each command and the block are split at
  // different points.
  for (size_t piece = 1; piece <= client.size(); ++piece) {
    TelnetGreeting g;
    std::string reply;
    for (size_t at = 0; at < client.size(); at += piece) {
      // Checked before every piece, this also proves that the greeting is not done until the final
      // SE is in.
      EXPECT_EQ(g.State(), GreetingState::kNeedMore);
      reply += g.Feed(client.substr(at, piece));
    }
    EXPECT_EQ(g.State(), GreetingState::kDone) << piece;
    EXPECT_EQ(g.TerminalType(), "XTERM");
    // The replies keep the order of the client's offers. The early DO ECHO and DO SGA must add
    // nothing.
    EXPECT_EQ(reply, kSend + "\xFF\xFE\x1F") << piece;  // SEND, then DONT NAWS
  }
}

TEST(TelnetGreeting, RefusalsDataAndHostileBlocks) {
  {
    TelnetGreeting g;  // a client that will not name its terminal
    // FF FC 18 is WONT TERMINAL-TYPE. The reply is empty because a refusal needs no answer.
    EXPECT_EQ(g.Feed(kDoEcho + kDoSga + "\xFF\xFC\x18"), "");
    EXPECT_EQ(g.State(), GreetingState::kDone);
    EXPECT_EQ(g.TerminalType(), "");
  }
  {
    TelnetGreeting g;  // keys typed early are dropped; IAC IAC is one
    g.Feed("ab\xFF\xFF" + kDoEcho + kDoSga + kWillTtype + kWillTtype + TypeIs("a\xFF\xFFz"));
    EXPECT_EQ(g.State(), GreetingState::kDone);
    EXPECT_EQ(g.TerminalType(), "a\xFFz");
    // The three are a, b and the doubled FFh, which counts once. The doubled FFh inside the name
    // is part of the type and is not counted.
    EXPECT_EQ(g.DroppedBytes(), 3u);
  }
  {
    TelnetGreeting g;  // a terminal type beyond the limit
    // One byte over the limit, in a block that is otherwise well formed.
    g.Feed(kDoEcho + kDoSga + kWillTtype + TypeIs(std::string(kGreetingFieldMax + 1, 'x')));
    EXPECT_EQ(g.State(), GreetingState::kBad);
  }
  {
    TelnetGreeting g;  // a DO for an option never offered is refused
    // DO for option 5 is answered with WONT for the same option.
    EXPECT_EQ(g.Feed("\xFF\xFD\x05"), "\xFF\xFC\x05");
  }
}

TEST(TerminalType, DecidesAnsiAndNamesAreCleaned) {
  for (const char* ansi : {"xterm", "ANSI", "vt100", "linux", "", "syncterm"}) {
    EXPECT_TRUE(TerminalTypeIsAnsi(ansi)) << ansi;
  }
  for (const char* plain : {"dumb", "DUMB", "unknown", "network"}) {
    EXPECT_FALSE(TerminalTypeIsAnsi(plain)) << plain;
  }
  // UTF-8 without asking: the xterm family; a BBS terminal is asked.
  for (const char* utf8 : {"xterm", "XTERM-256COLOR", "screen.xterm-256color", "tmux-256color",
                           "putty", "linux", "rxvt-unicode"}) {
    EXPECT_TRUE(TerminalTypeIsUtf8(utf8)) << utf8;
  }
  // "xtermish" starts like a family name but goes on without a separator, so it must not match.
  for (const char* asked : {"ansi", "ansi-bbs", "syncterm", "vt100", "", "xtermish", "dumb"}) {
    EXPECT_FALSE(TerminalTypeIsUtf8(asked)) << asked;
  }
  // Only the ESC byte of the colour-style sequence is a control byte, so its "[2J" stays as plain
  // text. The space between words is not put back where CR and LF were dropped.
  EXPECT_EQ(CleanCallerText("  Mirela\r\nOak\x1b[2Jhurst\x7F  ", 40), "MirelaOak[2Jhurst");
  EXPECT_EQ(CleanCallerText("   ", 40), "");
  EXPECT_EQ(CleanCallerText("abcdef", 3), "abc");
}

}  // namespace

}  // namespace quenderby
