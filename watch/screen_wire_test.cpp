/*
 * Checks the wire format from both ends. Streams are built with the Append functions, or by hand
 * with Header where a frame must be malformed or of a kind the encoders do not write, and are then
 * fed to a decoder. Decode does this for the viewer's side and returns the screen, the decoder and
 * the combined result together; the last test does the same for a viewer's controls. Nearly every
 * stream is fed both whole and in small pieces, because a frame may be split at any byte.
 */
#include "watch/screen_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace quenderby {

namespace {

using Cells = Cell[kScreenRows][kScreenCols];

// A screen with a different character and attribute in every cell.
void FillPattern(Cells& cells, int seed) {
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      // Neither byte is unique by itself: row 0, column 7 and row 1, column 0 both get character
      // 7. Their attributes differ (21 and 1), and no two cells share the pair. Another seed
      // changes every cell, so a row taken from the wrong screen shows up. Sums past 255 wrap in
      // the cast.
      cells[r][c] = Cell{static_cast<uint8_t>(r * 7 + c + seed), static_cast<uint8_t>(r + c * 3 + seed)};
    }
  }
}

bool SameCells(const Cells& a, const Cells& b) { return std::memcmp(a, b, sizeof(Cells)) == 0; }

std::string Header(uint8_t type, size_t length) {
  // The braces build the string from a list of characters, so a zero length byte is kept. A length
  // of 300 becomes 0x2C, 0x01.
  return std::string{static_cast<char>(type), static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
}

std::string Hello() {
  std::string s;
  AppendWireHello(s);
  return s;
}

struct Decoded {
  std::unique_ptr<WatchedScreen> screen = std::make_unique<WatchedScreen>();
  WireDecoder decoder;
  bool ok = true;
};

// The stream fed in pieces of the given size (0: all at once).
std::unique_ptr<Decoded> Decode(const std::string& stream, size_t piece = 0) {
  auto d = std::make_unique<Decoded>();
  const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
  // One more than the stream's size gives a single pass and keeps the step above zero.
  if (piece == 0) piece = stream.size() + 1;
  for (size_t at = 0; at < stream.size(); at += piece) {
    // Feed stands left of the && so that it is still called after a failure: the later pieces must
    // then change nothing. A false result sticks.
    d->ok = d->decoder.Feed(p + at, std::min(piece, stream.size() - at), *d->screen) && d->ok;
  }
  return d;
}

TEST(ScreenWire, AWholeSessionDecodesToTheDoorsScreenInPiecesOfAnySize) {
  Cells first, second;
  FillPattern(first, 0);
  FillPattern(second, 1);
  bool changed[kScreenRows] = {};
  changed[0] = changed[12] = changed[24] = true;
  Cells expected;
  std::memcpy(expected, first, sizeof expected);
  // Only the flagged rows come from the second screen. Indexes 0, 12 and 24 travel as row numbers
  // 1, 13 and 25, so both edges of the screen are covered.
  for (int r : {0, 12, 24}) std::memcpy(expected[r], second[r], sizeof expected[r]);

  std::string stream = Hello();
  AppendWireCallInfo(stream, "4", "Mirela Oakhurst", 2670);
  AppendWireFullScreen(stream, first);
  AppendWireRows(stream, second, changed);
  AppendWireCursor(stream, 80, 25, 0x4F);
  AppendWireEnd(stream);
  stream += "anything after the end is ignored";

  // Single bytes split every header and length; 3 is a header's size and 161 that of one row's
  // record (1 + 80 x 2). 4096 holds more than the whole full-screen frame of 4003 bytes, so one
  // piece carries several frames.
  for (size_t piece : {0, 1, 2, 3, 7, 161, 4096}) {
    auto d = Decode(stream, piece);
    SCOPED_TRACE(piece);
    EXPECT_TRUE(d->ok) << d->decoder.Error();
    const WatchedScreen& s = *d->screen;
    EXPECT_TRUE(s.hello_seen && s.screen_seen && s.info_seen && s.ended);
    EXPECT_TRUE(SameCells(s.cells, expected));
    EXPECT_EQ(s.cursor_col, 80);
    EXPECT_EQ(s.cursor_row, 25);
    EXPECT_EQ(s.attr, 0x4F);
    EXPECT_EQ(s.node, "4");
    EXPECT_EQ(s.name, "Mirela Oakhurst");
    EXPECT_EQ(s.seconds_left, 2670);
  }
}

TEST(ScreenWire, NoChangedRowsGiveNoFrameAndNoLimitIsMinusOne) {
  Cells cells;
  FillPattern(cells, 0);
  bool none[kScreenRows] = {};
  std::string out;
  AppendWireRows(out, cells, none);
  EXPECT_TRUE(out.empty());

  std::string stream = Hello();
  // A length of 300 does not fit the single length byte; its low byte would say 44 and the fields
  // after it would be misread.
  AppendWireCallInfo(stream, "12", std::string(300, 'n'), -1);
  auto d = Decode(stream);
  EXPECT_TRUE(d->ok);
  EXPECT_EQ(d->screen->seconds_left, -1);
  EXPECT_EQ(d->screen->name.size(), 255u);  // cut to what a length byte holds
}

// A frame of a kind a later door may send is skipped whole.
TEST(ScreenWire, AnUnknownFrameIsSkipped) {
  // The skipped payload itself begins like a cursor frame. A decoder that dropped only the header
  // would take 4, 1, 1 as a frame of 257 bytes and swallow the real cursor frame. The explicit 5
  // keeps the zero bytes.
  std::string stream = Hello() + Header(77, 5) + std::string("\x04\x01\x01\x00\x00", 5);
  AppendWireCursor(stream, 3, 4, 0x1E);
  auto d = Decode(stream, 1);
  EXPECT_TRUE(d->ok) << d->decoder.Error();
  EXPECT_EQ(d->screen->cursor_col, 3);
  EXPECT_EQ(d->screen->cursor_row, 4);
}

// Streams a viewer cannot read: each stops the decoder with a reason, and
// nothing after the fault reaches the screen.
TEST(ScreenWire, StreamsThatAreNotOursStopTheDecoder) {
  // Announces 161 bytes, exactly one row, so that in the two cases using it only the row number
  // can be at fault: 0x1A is row 26 of 25, and 0 lies below the first.
  const std::string row_frame_start = Header(kWireRows, 1 + 2 * kScreenCols);
  struct Case {
    const char* label;
    std::string stream;
  } cases[] = {
      {"no hello first", Header(kWireCursor, 3) + "\x01\x01\x07"},
      {"bad magic", Header(kWireHello, 7) + "QBVX\x01\x50\x19"},
      {"a later version", Header(kWireHello, 7) + "QBVW\x02\x50\x19"},
      {"another screen size", Header(kWireHello, 7) + "QBVW\x01\x84\x32"},
      {"a hello of the wrong length", Header(kWireHello, 6) + "QBVW\x01\x50"},
      {"a second hello", Hello() + Hello()},
      {"an overlong frame", Hello() + Header(kWireRows, kWireMaxPayload + 1)},
      {"a full screen cut short", Hello() + Header(kWireFullScreen, 10) + std::string(10, 'x')},
      {"rows of the wrong size", Hello() + Header(kWireRows, 5) + "\x01xxxx"},
      {"a row off the screen", Hello() + row_frame_start + "\x1a" + std::string(2 * kScreenCols, 'x')},
      {"row 0", Hello() + row_frame_start + std::string(1, '\0') + std::string(2 * kScreenCols, 'x')},
      {"a cursor off the screen", Hello() + Header(kWireCursor, 3) + "\x51\x01\x07"},
      {"a cursor in row 0", Hello() + Header(kWireCursor, 3) + std::string("\x01\x00\x07", 3)},
      {"call info lengths that overrun", Hello() + Header(kWireCallInfo, 6) + "\x09" + "abcde"},
      {"call info too long", Hello() + Header(kWireCallInfo, 8) + "\x01" "4" "\x00" "\x01\x02\x03\x04" "z"},
      {"an end with a payload", Hello() + Header(kWireEnd, 1) + "x"},
  };
  for (const Case& c : cases) {
    std::string stream = c.stream;
    AppendWireCursor(stream, 9, 9, 0x07);  // never taken after the fault
    // Fed whole, the fault and the cursor frame after it arrive in the same Feed call, so the
    // decoder has to stop in the middle of its input.
    for (size_t piece : {0, 1}) {
      auto d = Decode(stream, piece);
      EXPECT_FALSE(d->ok) << c.label;
      EXPECT_TRUE(d->decoder.Failed()) << c.label;
      EXPECT_FALSE(d->decoder.Error().empty()) << c.label;
      EXPECT_NE(d->screen->cursor_col, 9) << c.label;
    }
  }
}

// The door's side of the controls: every command comes through whole and in
// single bytes; one of another version, an unknown command or a kind of
// frame that is no control is skipped and counted, and the next one still
// counts; a known command of the wrong size fails the stream.
TEST(ControlDecoderTest, ControlsDecodeSkipAndFail) {
  const std::vector<SysopControl> sent = {
      {ControlCommand::kHangUp, "Bye now", 0, 0}, {ControlCommand::kHangUp, "", 0, 0},
      {ControlCommand::kTime, "", -5, 0},         {ControlCommand::kChat, "", 0, 0},
      {ControlCommand::kChatKeys, "hi\r", 0, 0},  {ControlCommand::kChatEnd, "", 0, 0},
      {ControlCommand::kMessage, "a line", 0, 0}, {ControlCommand::kDoorKey, "", 0, 'r'},
  };
  std::string stream;
  for (const SysopControl& c : sent) {
    AppendWireControl(stream, c);
    stream += Header(kWireControl, 2) + "\x02\x01";  // version 2: skipped
  }
  // Command 0x63 is unknown, and a cursor frame is no control. With one skipped control after each
  // of the eight sent, that makes ten, and the cursor frame, being last, gives the reason.
  stream += Header(kWireControl, 2) + "\x01\x63" + Header(kWireCursor, 0);
  for (size_t piece : {stream.size(), size_t{1}}) {
    ControlDecoder d;
    std::vector<SysopControl> got;
    for (size_t at = 0; at < stream.size(); at += piece) {
      EXPECT_TRUE(d.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, std::min(piece, stream.size() - at), got));
    }
    ASSERT_EQ(got.size(), sent.size());
    for (size_t k = 0; k < sent.size(); ++k) {
      EXPECT_EQ(got[k].command, sent[k].command) << k;
      EXPECT_EQ(got[k].text, sent[k].text) << k;
      EXPECT_EQ(got[k].minutes, sent[k].minutes) << k;
      EXPECT_EQ(got[k].key, sent[k].key) << k;
    }
    EXPECT_EQ(d.Skipped(), static_cast<int>(sent.size()) + 2);
    EXPECT_EQ(d.SkipReason(), "a frame of kind 4 is no control");
  }
  // In turn: a time with three bytes of minutes instead of four, an empty message, a chat with an
  // argument, a length above the largest control (2 + 255 bytes), and a version without a command.
  // The fourth has to fail on its header, since its 300 bytes never come.
  for (const std::string& bad : {Header(kWireControl, 5) + "\x01\x02\x01\x02\x03",
                                 Header(kWireControl, 2) + "\x01\x06", Header(kWireControl, 3) + "\x01\x03x",
                                 Header(kWireControl, 300), Header(kWireControl, 1) + "\x01"}) {
    ControlDecoder d;
    std::vector<SysopControl> got;
    std::string then = bad;
    // A valid control follows each fault and must not be handed out.
    AppendWireControl(then, sent[0]);
    EXPECT_FALSE(d.Feed(reinterpret_cast<const uint8_t*>(then.data()), then.size(), got));
    EXPECT_TRUE(got.empty());
  }
}

}  // namespace

}  // namespace quenderby
