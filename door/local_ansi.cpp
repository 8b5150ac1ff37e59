#include "door/local_ansi.h"

#include <string_view>

#include "console/console.h"
#include "platform/parse_number.h"

AnsiStateRecord AnsiState;

const uint8_t AnsiColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBracket = '[';
// A collected sequence may hold this many characters, final letter included.
constexpr uint32_t kMaxSeqLen = 255;

// The fourteen final letters "HfFABCDnsuJKmh", as a table by byte.
struct FinalLetters {
  bool is_final[256] = {};
  constexpr FinalLetters() {
    for (char c : std::string_view("HfFABCDnsuJKmh")) is_final[static_cast<uint8_t>(c)] = true;
  }
};
constexpr FinalLetters kFinal;

void EndSequence() {
  AnsiState.EscSeen = false;
  AnsiState.BracketSeen = false;
  AnsiState.SeqLen = 0;
  AnsiState.SeqText.SetLength(0);
}

// Cursor by a relative count: the target is computed in 32 bits and cut to
// its low 8 bits; the console ignores a target outside the window, so a move
// that would cross the edge leaves the cursor where it is.
int MoveTarget(int from, int32_t count, bool backwards) {
  uint32_t to = backwards ? static_cast<uint32_t>(from) - static_cast<uint32_t>(count)
                          : static_cast<uint32_t>(from) + static_cast<uint32_t>(count);
  return static_cast<int>(to & 0xFF);
}

void CursorPosition(std::string_view params) {
  if (params.empty()) {
    console::GotoXY(1, 1);
    return;
  }
  // 255 stands for "not given"; both must be given for a move.
  uint8_t row = 255;
  uint8_t col = 255;
  size_t semi = params.find(';');
  std::string_view row_text = semi == std::string_view::npos ? std::string_view() : params.substr(0, semi);
  std::string_view col_text = semi == std::string_view::npos ? params : params.substr(semi + 1);
  if (!row_text.empty()) row = static_cast<uint8_t>(ParseNumber(row_text));
  if (!col_text.empty()) col = static_cast<uint8_t>(ParseNumber(col_text));
  if (row != 255 && col != 255) console::GotoXY(col, row);
}

void SetAttributeFromState() {
  console::TextColour(static_cast<uint8_t>(AnsiState.CurFg + (AnsiState.Bold ? 8 : 0)));
  console::TextBackground(AnsiState.CurBg);
  if (AnsiState.Blink) console::SetTextAttr(static_cast<uint8_t>(console::TextAttr() | 0x80));
}

void SelectGraphicRendition(std::string_view params) {
  for (;;) {
    size_t semi = params.find(';');
    std::string_view param = params.substr(0, semi);
    int32_t v = param.empty() ? 0 : ParseNumber(param);
    // 0, 1, 2 and 5 are matched by the low 16 bits taken as signed; the
    // colours only by the full value.
    switch (static_cast<int16_t>(static_cast<uint16_t>(v))) {
      case 0:
        AnsiState.Bold = false;
        AnsiState.Blink = false;
        AnsiState.CurFg = 7;
        AnsiState.CurBg = 0;
        break;
      case 1:
        AnsiState.Bold = true;
        break;
      case 2:
        AnsiState.Bold = false;
        break;
      case 5:
        AnsiState.Blink = true;
        break;
      default:
        if (v >= 30 && v <= 37) {
          AnsiState.CurFg = AnsiColourMap[v - 30];
        } else if (v >= 40 && v <= 47) {
          AnsiState.CurBg = AnsiColourMap[v - 40];
        }
        break;
    }
    SetAttributeFromState();
    if (semi == std::string_view::npos) break;
    params.remove_prefix(semi + 1);
  }
}

}  // namespace

void ApplySequence() {
  if (AnsiState.SeqLen == 0) return;
  std::string_view seq = AnsiState.SeqText.View().substr(0, AnsiState.SeqLen);
  const char final_letter = seq.back();
  std::string_view params = seq.substr(0, seq.size() - 1);
  // Relative moves: no parameters count as 1; a 0 or a text that is not a
  // number reads as 0 and moves nothing.
  auto count = [&params]() -> int32_t { return params.empty() ? 1 : ParseNumber(params); };
  switch (final_letter) {
    case 'J':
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
      AnsiState.SavedCol = static_cast<uint8_t>(console::WhereX());
      AnsiState.SavedRow = static_cast<uint8_t>(console::WhereY());
      break;
    case 'u':
      console::GotoXY(AnsiState.SavedCol, AnsiState.SavedRow);
      break;
    case 'H':
    case 'f':
    case 'F':
      CursorPosition(params);
      break;
    case 'm':
      SelectGraphicRendition(params);
      break;
    default:  // n, h: taken in and ignored
      break;
  }
}

void AnsiLocalChar(uint8_t c) {
  if (c == kEsc) AnsiState.EscSeen = true;
  if (c == kBracket && AnsiState.EscSeen) AnsiState.BracketSeen = true;
  if (c != kBracket && AnsiState.BracketSeen) {
    if (AnsiState.SeqLen >= kMaxSeqLen) {
      // Too long to hold: drop the sequence and this character with it.
      EndSequence();
      return;
    }
    ++AnsiState.SeqLen;
    AnsiState.SeqText.Append(c);
    if (kFinal.is_final[c]) {
      ApplySequence();
      EndSequence();
    }
    return;
  }
  if ((c == kBracket && !AnsiState.EscSeen) || (c != kBracket && c != kEsc)) console::WriteChar(c);
}

void AnsiLocalWrite(const Str255& text) {
  const uint8_t* bytes = text.Bytes();
  for (size_t i = 0; i < text.Length(); ++i) AnsiLocalChar(bytes[i]);
}

void AnsiReset() {
  AnsiState.EscSeen = false;
  AnsiState.BracketSeen = false;
  AnsiState.SeqText.SetLength(0);
  AnsiState.SeqLen = 0;
  AnsiState.CurFg = 7;
  AnsiState.CurBg = 0;
  AnsiState.Bold = false;
  AnsiState.Blink = false;
  AnsiState.SavedCol = 1;
  AnsiState.SavedRow = 1;
}
