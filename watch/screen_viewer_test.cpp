#include "watch/screen_viewer.h"

#include <gtest/gtest.h>

namespace quenderby {

namespace {

TEST(ScreenViewer, WatchIsAWholeParameterInAnyCase) {
  for (const char* yes : {"/WATCH", "/watch4", "/Watch12", "/WATCHx"}) EXPECT_TRUE(IsWatchParameter(yes)) << yes;
  for (const char* no : {"", "/WATC", "WATCH4", "-WATCH4", "/D/WATCH4", "/N4"}) EXPECT_FALSE(IsWatchParameter(no)) << no;
}

// A caller's name from a hostile drop file, printed by the listing: no byte
// of it reaches the terminal as a control character.
TEST(ScreenViewer, ANameIsPrintedAsGlyphsNeverAsControls) {
  const std::string name = "Ev\x1b]0;owned\x07il\x9b" "2J\r\n\x7f";
  const std::string utf8 = TerminalSafeText(name, true);
  const std::string ascii = TerminalSafeText(name, false);
  for (const std::string& out : {utf8, ascii}) {
    for (char c : out) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_FALSE(b < 0x20 || b == 0x7F) << "control byte " << int(b) << " in " << out;
    }
  }
  EXPECT_EQ(ascii, "Ev?]0;owned?il?2J???");
  // ESC is the left arrow glyph, 9Bh the cent sign, as on the door's screen.
  EXPECT_EQ(utf8.rfind("Ev\u2190]0;owned", 0), 0u) << utf8;
  EXPECT_NE(utf8.find("\u00a2" "2J"), std::string::npos) << utf8;
}

}  // namespace

}  // namespace quenderby
