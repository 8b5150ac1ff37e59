// The local ANSI interpreter as it was written first, one byte at a time and
// straight from its rules, kept as the reference for the faster one in
// door/local_ansi.cpp. The fuzz target and the door tests feed the same
// bytes to both, from the same screen and state, and compare screen and state
// after each text. It drives the same console; its state is its own record.
#ifndef QUENDERBY_FUZZ_ANSI_REFERENCE_H_
#define QUENDERBY_FUZZ_ANSI_REFERENCE_H_

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "door/local_ansi.h"
#include "platform/parse_number.h"

namespace quenderby::reference_ansi {

// Carries an unfinished sequence, the colours and the saved cursor from byte to byte and from one
// text to the next, so a sequence split between two texts still completes. Assign it the starting
// state before writing.
inline AnsiStateRecord ReferenceState;

inline constexpr uint8_t kEsc = 0x1B;
inline constexpr uint8_t kBracket = '[';
inline constexpr uint32_t kMaxSeqLen = 255;

// Letter case counts. The letters n and h have no case in ApplySequence, but must be listed here
// so that they end their sequence instead of letting it swallow the text after it.
inline bool IsFinal(uint8_t c) { return std::string_view("HfFABCDnsuJKmh").find(static_cast<char>(c)) != std::string_view::npos; }

// Drops only the sequence being collected; colours and the saved cursor must outlive it.
inline void EndSequence() {
  ReferenceState.EscSeen = false;
  ReferenceState.BracketSeen = false;
  ReferenceState.SeqLen = 0;
  ReferenceState.SeqText.SetLength(0);
}

// The sum is unsigned, so a huge count wraps instead of overflowing, and only the low byte is
// kept: 5 back 10 gives 251, and 5 forward 300 gives 49.
inline int MoveTarget(int from, int32_t count, bool backwards) {
  uint32_t to = backwards ? static_cast<uint32_t>(from) - static_cast<uint32_t>(count)
                          : static_cast<uint32_t>(from) + static_cast<uint32_t>(count);
  return static_cast<int>(to & 0xFF);
}

inline void CursorPosition(std::string_view params) {
  if (params.empty()) {
    console::GotoXY(1, 1);
    return;
  }
  // 255 marks a missing value, and the cursor moves only if both are present. "5;10" is row 5,
  // column 10; "5" alone is taken as a column without a row and moves nothing.
  uint8_t row = 255;
  uint8_t col = 255;
  size_t semi = params.find(';');
  std::string_view row_text = semi == std::string_view::npos ? std::string_view() : params.substr(0, semi);
  std::string_view col_text = semi == std::string_view::npos ? params : params.substr(semi + 1);
  if (!row_text.empty()) row = static_cast<uint8_t>(ParseNumber(row_text));
  if (!col_text.empty()) col = static_cast<uint8_t>(ParseNumber(col_text));
  if (row != 255 && col != 255) console::GotoXY(col, row);
}

// Bold adds 8 to the foreground, so 4 becomes 12. Blink is bit 7, added last to the attribute the
// two colour calls have left.
inline void SetAttributeFromState() {
  console::TextColour(static_cast<uint8_t>(ReferenceState.CurFg + (ReferenceState.Bold ? 8 : 0)));
  console::TextBackground(ReferenceState.CurBg);
  if (ReferenceState.Blink) console::SetTextAttr(static_cast<uint8_t>(console::TextAttr() | 0x80));
}

inline void SelectGraphicRendition(std::string_view params) {
  for (;;) {
    size_t semi = params.find(';');
    std::string_view param = params.substr(0, semi);
    // An empty parameter counts as 0, so a bare "m" resets, and so does the end of "1;".
    int32_t v = param.empty() ? 0 : ParseNumber(param);
    // The cases see only the low 16 bits, while the colour ranges test the full value: 65537 acts
    // as 1, but 65566 is not taken as 30.
    switch (static_cast<int16_t>(static_cast<uint16_t>(v))) {
      case 0:
        ReferenceState.Bold = false;
        ReferenceState.Blink = false;
        ReferenceState.CurFg = 7;
        ReferenceState.CurBg = 0;
        break;
      case 1:
        ReferenceState.Bold = true;
        break;
      case 2:
        ReferenceState.Bold = false;
        break;
      case 5:
        ReferenceState.Blink = true;
        break;
      default:
        if (v >= 30 && v <= 37) {
          ReferenceState.CurFg = AnsiColourMap[v - 30];
        } else if (v >= 40 && v <= 47) {
          ReferenceState.CurBg = AnsiColourMap[v - 40];
        }
        break;
    }
    SetAttributeFromState();
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
}

inline void ApplySequence() {
  // Taking the last character of an empty sequence would be undefined.
  if (ReferenceState.SeqLen == 0) return;
  std::string_view seq = ReferenceState.SeqText.View().substr(0, ReferenceState.SeqLen);
  const char final_letter = seq.back();
  std::string_view params = seq.substr(0, seq.size() - 1);
  // A missing count means one step; it is parsed only for the letters that move the cursor.
  auto count = [&params]() -> int32_t { return params.empty() ? 1 : ParseNumber(params); };
  switch (final_letter) {
    case 'J':
      // Parameters are ignored, so "J" and "2J" both clear.
      console::ClrScr();
      break;
    case 'K':
      console::ClrEol();
      break;
    case 'A':
      console::GotoXY(console::WhereX(), MoveTarget(console::WhereY(), count(), true));
      break;
    case 'B':
      console::GotoXY(console::WhereX(), MoveTarget(console::WhereY(), count(), false));
      break;
    case 'C':
      console::GotoXY(MoveTarget(console::WhereX(), count(), false), console::WhereY());
      break;
    case 'D':
      console::GotoXY(MoveTarget(console::WhereX(), count(), true), console::WhereY());
      break;
    case 's':
      ReferenceState.SavedCol = static_cast<uint8_t>(console::WhereX());
      ReferenceState.SavedRow = static_cast<uint8_t>(console::WhereY());
      break;
    case 'u':
      console::GotoXY(ReferenceState.SavedCol, ReferenceState.SavedRow);
      break;
    case 'H':
    case 'f':
    case 'F':
      CursorPosition(params);
      break;
    case 'm':
      SelectGraphicRendition(params);
      break;
    default:
      break;
  }
}

// For ESC [ 2 J, the first two bytes only set flags, "2" is collected, and "J" applies the
// sequence. ESC followed by another character prints that character but leaves EscSeen set, so a
// later bracket still opens a sequence.
inline void ReferenceAnsiChar(uint8_t c) {
  if (c == kEsc) ReferenceState.EscSeen = true;
  if (c == kBracket && ReferenceState.EscSeen) ReferenceState.BracketSeen = true;
  if (c != kBracket && ReferenceState.BracketSeen) {
    // With 255 bytes held, the next one is dropped along with the sequence, and the bytes after it
    // are handled as ordinary text again.
    if (ReferenceState.SeqLen >= kMaxSeqLen) {
      EndSequence();
      return;
    }
    ++ReferenceState.SeqLen;
    ReferenceState.SeqText.Append(c);
    if (IsFinal(c)) {
      // Apply first, since EndSequence empties the text it reads.
      ApplySequence();
      EndSequence();
    }
    return;
  }
  // A bracket after ESC is never shown, even a repeated one inside a sequence.
  if ((c == kBracket && !ReferenceState.EscSeen) || (c != kBracket && c != kEsc)) console::WriteChar(c);
}

inline void ReferenceAnsiWrite(const Str255& text) {
  for (size_t i = 0; i < text.Length(); ++i) ReferenceAnsiChar(text[i]);
}

// Resets the record alone; the console keeps its attribute and cursor until a later sequence
// changes them.
inline void ReferenceAnsiReset() {
  ReferenceState.EscSeen = false;
  ReferenceState.BracketSeen = false;
  ReferenceState.SeqText.SetLength(0);
  ReferenceState.SeqLen = 0;
  ReferenceState.CurFg = 7;
  ReferenceState.CurBg = 0;
  ReferenceState.Bold = false;
  ReferenceState.Blink = false;
  ReferenceState.SavedCol = 1;
  ReferenceState.SavedRow = 1;
}

}  // namespace reference_ansi

#endif  // QUENDERBY_FUZZ_ANSI_REFERENCE_H_
