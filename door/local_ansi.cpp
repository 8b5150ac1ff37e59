#include "door/local_ansi.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "console/console.h"
#include "platform/parse_number.h"

namespace quenderby {

AnsiStateRecord AnsiState;

constexpr uint8_t AnsiColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBracket = '[';
// A collected sequence may hold this many characters, final letter included.
constexpr uint32_t kMaxSeqLen = 255;

// What a byte does while a sequence is being collected: collected and
// collecting goes on, collected and it ends the sequence (the fourteen final
// letters "HfFABCDnsuJKmh"), or dropped (a [).
enum : uint8_t { kCollect = 0, kFinalLetter = 1, kDropped = 2 };
struct CollectKinds {
  uint8_t kind[256] = {};
  constexpr CollectKinds() {
    for (char c : std::string_view("HfFABCDnsuJKmh")) kind[static_cast<uint8_t>(c)] = kFinalLetter;
    kind[kBracket] = kDropped;
  }
};
constexpr CollectKinds kKinds;

void EndSequence() {
  AnsiState.EscSeen = false;
  AnsiState.BracketSeen = false;
  AnsiState.SeqLen = 0;
  if (AnsiState.SeqText.Length() != 0) AnsiState.SeqText.SetLength(0);
}

// Adds collected characters to SeqText; the caller keeps SeqLen within 255.
void StoreCollected(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  AnsiState.SeqLen += static_cast<uint32_t>(count);
  AnsiState.SeqText.Append(std::string_view(reinterpret_cast<const char*>(bytes), count));
}

// A parameter read as a number by ParseNumber's rules. Plain decimal digits,
// at most nine of them (no sign, no spaces, no $, far from the 32-bit
// limit), are the common case and read here; everything else goes to
// ParseNumber.
int32_t ReadNumber(const char* text, size_t length) {
  if (length - 1 < 9) {  // 1 to 9 characters
    int32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
      const unsigned digit = static_cast<unsigned>(static_cast<uint8_t>(text[i])) - '0';
      if (digit > 9) return ParseNumber(std::string_view(text, length));
      value = value * 10 + static_cast<int32_t>(digit);
    }
    return value;
  }
  return ParseNumber(std::string_view(text, length));
}

// Cursor by a relative count: the target is computed in 32 bits and cut to
// its low 8 bits; the console ignores a target outside the window, so a move
// that would cross the edge leaves the cursor where it is.
int MoveTarget(int from, int32_t count, bool backwards) {
  uint32_t to = backwards ? static_cast<uint32_t>(from) - static_cast<uint32_t>(count)
                          : static_cast<uint32_t>(from) + static_cast<uint32_t>(count);
  return static_cast<int>(to & 0xFF);
}

void CursorPosition(const char* params, size_t length) {
  if (length == 0) {
    console::GotoXY(1, 1);
    return;
  }
  // 255 stands for "not given"; both must be given for a move. Without a
  // ";" the whole text is the column and the row is missing.
  uint8_t row = 255;
  uint8_t col = 255;
  size_t semi = 0;
  while (semi < length && params[semi] != ';') ++semi;
  const char* col_text = params;
  size_t col_length = length;
  if (semi < length) {
    if (semi > 0) row = static_cast<uint8_t>(ReadNumber(params, semi));
    col_text = params + semi + 1;
    col_length = length - semi - 1;
  }
  if (col_length > 0) col = static_cast<uint8_t>(ReadNumber(col_text, col_length));
  if (row != 255 && col != 255) console::GotoXY(col, row);
}

// The console's text attribute from the state: foreground CurFg, plus 8 when
// Bold, in bits 0-3; CurBg in bits 4-6; bit 7 when Blink. The same attribute
// as text colour, then text background, then the blink bit.
void SetAttributeFromState() {
  const unsigned fg = static_cast<unsigned>(AnsiState.CurFg + (AnsiState.Bold ? 8 : 0)) & 0x0F;
  const unsigned bg = (AnsiState.CurBg & 0x07u) << 4;
  console::SetTextAttr(static_cast<uint8_t>(fg | bg | (AnsiState.Blink ? 0x80u : 0u)));
}

// One parameter of a graphic rendition, then the attribute set from the
// state, whatever the value.
void GraphicParameter(int32_t v) {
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
}

void SelectGraphicRendition(const char* params, size_t length) {
  size_t pos = 0;
  for (;;) {
    size_t semi = pos;
    while (semi < length && params[semi] != ';') ++semi;
    GraphicParameter(semi == pos ? 0 : ReadNumber(params + pos, semi - pos));
    if (semi >= length) break;
    pos = semi + 1;
  }
}

// Carries out a collected sequence: its characters, final letter last (at
// least one character).
void Apply(const char* seq, size_t length) {
  const char final_letter = seq[length - 1];
  const char* params = seq;
  const size_t params_length = length - 1;
  // Relative moves: no parameters count as 1; a 0 or a text that is not a
  // number reads as 0 and moves nothing.
  auto count = [params, params_length]() -> int32_t {
    return params_length == 0 ? 1 : ReadNumber(params, params_length);
  };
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
      CursorPosition(params, params_length);
      break;
    case 'm':
      SelectGraphicRendition(params, params_length);
      break;
    default:  // n, h: taken in and ignored
      break;
  }
}

// Collecting, from p on (BracketSeen set): takes bytes until the sequence
// ends or the text does, and returns where plain output goes on. The same as
// AnsiLocalChar byte by byte: a [ is dropped; a character beyond the 255th
// drops the sequence with it; a final letter carries the sequence out. A
// sequence that starts and ends within the text, with no [ in it, is
// carried out from the text itself without being copied into SeqText.
const uint8_t* Collect(const uint8_t* p, const uint8_t* end) {
  for (;;) {
    const uint8_t* run = p;
    const size_t room = AnsiState.SeqLen >= kMaxSeqLen ? 0 : kMaxSeqLen - AnsiState.SeqLen;
    const uint8_t* limit = static_cast<size_t>(end - p) > room ? p + room : end;
    while (p < limit && kKinds.kind[*p] == kCollect) ++p;
    if (p == end) {
      StoreCollected(run, static_cast<size_t>(p - run));
      return end;
    }
    const uint8_t kind = kKinds.kind[*p];
    if (kind == kDropped) {
      StoreCollected(run, static_cast<size_t>(p - run));
      ++p;
      continue;
    }
    if (p == limit) {
      // The sequence is full and this character would be the 256th.
      EndSequence();
      return p + 1;
    }
    // A final letter.
    ++p;
    if (AnsiState.SeqLen == 0) {
      Apply(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    } else {
      StoreCollected(run, static_cast<size_t>(p - run));
      ApplySequence();
    }
    EndSequence();
    return p;
  }
}

constexpr int kMaxQuickParams = 16;

// Graphic rendition on the state packed as the attribute it gives (bits 0-2
// CurFg, 3 Bold, 4-6 CurBg, 7 Blink): each parameter keeps some bits and
// sets others. Index 48 stands for every value that changes nothing.
struct GraphicTable {
  uint8_t keep[49] = {};
  uint8_t set[49] = {};
  constexpr GraphicTable() {
    for (int i = 0; i < 49; ++i) keep[i] = 0xFF;
    keep[0] = 0x00, set[0] = 0x07;  // reset: light grey on black
    keep[1] = 0xF7, set[1] = 0x08;  // bold
    keep[2] = 0xF7;                 // not bold
    keep[5] = 0x7F, set[5] = 0x80;  // blink
    for (int i = 0; i < 8; ++i) {
      keep[30 + i] = 0xF8, set[30 + i] = AnsiColourMap[i];
      keep[40 + i] = 0x8F, set[40 + i] = static_cast<uint8_t>(AnsiColourMap[i] << 4);
    }
  }
};
constexpr GraphicTable kGraphic;

int GraphicIndex(int32_t v) {
  if (static_cast<uint32_t>(v) < 48) return v;
  // Beyond 47: 0, 1, 2 and 5 still match by the low 16 bits; colours never.
  switch (static_cast<int16_t>(static_cast<uint16_t>(v))) {
    case 0:
    case 1:
    case 2:
    case 5:
      return static_cast<uint16_t>(v);
    default:
      return 48;
  }
}

// The state packed as its attribute (see GraphicTable), or -1 for a state
// the interpreter never makes (CurFg or CurBg above 7).
int PackedState() {
  if (AnsiState.CurFg > 7 || AnsiState.CurBg > 7) return -1;
  return static_cast<int>(AnsiState.CurFg | (AnsiState.Bold ? 0x08u : 0u) | (AnsiState.CurBg << 4) |
                          (AnsiState.Blink ? 0x80u : 0u));
}

unsigned ApplyGraphic(unsigned a, int32_t v) {
  const int index = GraphicIndex(v);
  return (a & kGraphic.keep[index]) | kGraphic.set[index];
}

// The common sequence, right after ESC [ with nothing collected yet: only
// decimal parameters (at most nine digits each, empty ones allowed) and ";",
// then a final letter, all within the text. Its parameters are read in the
// same scan, each taken into the attribute a graphic rendition would give as
// it ends, and the sequence carried out from them, with the results
// ParseNumber would give on its text. Returns where plain output goes on, or
// nullptr (nothing changed) for anything else, which Collect then takes.
const uint8_t* QuickSequence(const uint8_t* p, const uint8_t* end) {
  const int packed = PackedState();
  unsigned a = static_cast<unsigned>(packed) & 0xFF;
  int32_t first = 0, second = 0;  // the first two parameters
  unsigned given = 0;             // bit i: parameter i (of the first two) has digits
  int count = 0;                  // the ";" seen
  int32_t value = 0;
  int digits = 0;
  const uint8_t* q = p;
  for (; q < end; ++q) {
    const uint8_t c = *q;
    const unsigned digit = static_cast<unsigned>(c) - '0';
    if (digit <= 9) {
      if (++digits > 9) return nullptr;
      value = value * 10 + static_cast<int32_t>(digit);
    } else if (c == ';') {
      if (count == kMaxQuickParams - 1) return nullptr;
      if (count < 2) {
        if (digits != 0) given |= 1u << count;
        (count == 0 ? first : second) = value;  // an empty parameter reads as 0
      }
      a = ApplyGraphic(a, value);
      ++count;
      value = 0;
      digits = 0;
    } else {
      break;
    }
  }
  if (q == end || kKinds.kind[*q] != kFinalLetter) return nullptr;
  if (count < 2) {
    if (digits != 0) given |= 1u << count;
    (count == 0 ? first : second) = value;
  }
  const bool no_params = q == p;
  // A count or column text holding a ";" is not wholly a number: 0.
  const int32_t whole = count == 0 ? first : 0;
  switch (*q) {
    case 'm':
      // The attribute is set after each parameter; the last one set is the
      // one left, so it is set once, from the state every parameter made.
      if (packed < 0) return nullptr;  // the long way keeps its results
      a = ApplyGraphic(a, value);
      console::SetTextAttr(static_cast<uint8_t>(a));
      AnsiState.CurFg = static_cast<uint8_t>(a & 0x07);
      AnsiState.Bold = (a & 0x08) != 0;
      AnsiState.CurBg = static_cast<uint8_t>((a >> 4) & 0x07);
      AnsiState.Blink = (a & 0x80) != 0;
      break;
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      const int32_t n = no_params ? 1 : whole;
      const int x = console::WhereX();
      const int y = console::WhereY();
      if (*q == 'A') console::GotoXY(x, MoveTarget(y, n, true));
      if (*q == 'B') console::GotoXY(x, MoveTarget(y, n, false));
      if (*q == 'C') console::GotoXY(MoveTarget(x, n, false), y);
      if (*q == 'D') console::GotoXY(MoveTarget(x, n, true), y);
      break;
    }
    case 'H':
    case 'f':
    case 'F':
      if (no_params) {
        console::GotoXY(1, 1);
      } else if (count > 0) {  // without a ";" the row is missing
        const uint8_t row = (given & 1) ? static_cast<uint8_t>(first) : 255;
        const uint8_t col = count > 1 ? 0 : (given & 2) ? static_cast<uint8_t>(second) : 255;
        if (row != 255 && col != 255) console::GotoXY(col, row);
      }
      break;
    default:  // the rest take no numbers
      Apply(reinterpret_cast<const char*>(p), static_cast<size_t>(q + 1 - p));
      break;
  }
  EndSequence();
  return q + 1;
}

// The next ESC from p on, or nullptr. Runs of text between sequences are
// mostly short: the first sixteen bytes are looked at here, eight at a time
// where the machine is little-endian (the lowest byte equal to ESC is found
// exactly: a borrow only ever marks bytes above a true match), the rest by
// memchr.
const uint8_t* FindEsc(const uint8_t* p, const uint8_t* end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (int words = 0; words < 2 && end - p >= 8; ++words) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      const uint64_t x = w ^ 0x1B1B1B1B1B1B1B1Bull;
      const uint64_t hit = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
      if (hit != 0) return p + (std::countr_zero(hit) >> 3);
      p += 8;
    }
    if (end - p >= 8) {
      return static_cast<const uint8_t*>(std::memchr(p, kEsc, static_cast<size_t>(end - p)));
    }
    for (; p < end; ++p) {
      if (*p == kEsc) return p;
    }
    return nullptr;
  }
  const uint8_t* near_end = end - p > 16 ? p + 16 : end;
  for (; p < near_end; ++p) {
    if (*p == kEsc) return p;
  }
  if (p == end) return nullptr;
  return static_cast<const uint8_t*>(std::memchr(p, kEsc, static_cast<size_t>(end - p)));
}

}  // namespace

void ApplySequence() {
  if (AnsiState.SeqLen == 0) return;
  std::string_view seq = AnsiState.SeqText.View().substr(0, AnsiState.SeqLen);
  Apply(seq.data(), seq.size());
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
    if (kKinds.kind[c] == kFinalLetter) {
      ApplySequence();
      EndSequence();
    }
    return;
  }
  if ((c == kBracket && !AnsiState.EscSeen) || (c != kBracket && c != kEsc)) console::WriteChar(c);
}

// The same as AnsiLocalChar for each byte, taken in runs: plain text up to
// the next ESC goes to the console in one call; after an ESC that no [
// followed, text up to the next ESC or [ does (ESC stays seen); collecting
// takes the sequence in one scan.
void AnsiLocalWrite(const Str255& text) { AnsiLocalWriteBytes(text.Bytes(), text.Length()); }

namespace {

// Runs of plain text shorter than this are drawn as they stand.
constexpr size_t kSkipRunMin = 8192;

// A long run of plain text (no ESC) leaves on the screen only what its last
// lines draw: when its tail, begun right after a CR (the cursor then at the
// window's left edge), holds twice the window's height in line feeds, those
// scroll everything before it out of the window, whatever row the cursor
// was on, and the text attribute stays as it is. The part in front of that
// tail is then not drawn at all, provided it holds nothing else with an
// effect of its own (a BEL counts a beep, a BS moves the cursor back). The
// screen, the cursor and the attribute come out as drawing every byte would
// leave them. Returns where drawing starts.
const uint8_t* SkipToLastScreen(const uint8_t* p, const uint8_t* run_end) {
  if (static_cast<size_t>(run_end - p) < kSkipRunMin) return p;
  const Screen& screen = console::TheScreen();
  const int wanted = 2 * (screen.WindowBottom() - screen.WindowTop() + 1);
  int feeds = 0;
  const uint8_t* q = run_end;
  while (q > p && feeds < wanted) {
    --q;
    feeds += *q == '\n';
  }
  if (feeds < wanted) return p;
  while (q > p && *(q - 1) != '\r') --q;
  if (q == p) return p;
  const size_t skipped = static_cast<size_t>(q - p);
  if (std::memchr(p, 0x07, skipped) != nullptr || std::memchr(p, 0x08, skipped) != nullptr) return p;
  console::GotoXY(1, console::WhereY());
  return q;
}

}  // namespace

void AnsiLocalWriteBytes(const uint8_t* bytes, size_t count) {
  const uint8_t* p = bytes;
  const uint8_t* const end = p + count;
  while (p < end) {
    if (!AnsiState.EscSeen) {
      const uint8_t* esc = FindEsc(p, end);
      p = SkipToLastScreen(p, esc == nullptr ? end : esc);
      if (esc == nullptr) {
        console::WriteChars(p, static_cast<size_t>(end - p));
        return;
      }
      console::WriteChars(p, static_cast<size_t>(esc - p));
      AnsiState.EscSeen = true;
      p = esc + 1;
      // The usual case: ESC [ at once.
      if (p < end && *p == kBracket) {
        AnsiState.BracketSeen = true;
        ++p;
        const uint8_t* after = AnsiState.SeqLen == 0 ? QuickSequence(p, end) : nullptr;
        p = after != nullptr ? after : Collect(p, end);
      }
      continue;
    }
    if (!AnsiState.BracketSeen) {
      const uint8_t* q = p;
      while (q < end && *q != kEsc && *q != kBracket) ++q;
      console::WriteChars(p, static_cast<size_t>(q - p));
      if (q == end) return;
      if (*q == kBracket) {
        AnsiState.BracketSeen = true;
        p = Collect(q + 1, end);
      } else {
        p = q + 1;  // another ESC: not shown, still seen
      }
      continue;
    }
    p = Collect(p, end);
  }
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

}  // namespace quenderby
