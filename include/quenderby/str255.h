// Str255: the kit's one text type, a byte string of 0 to 255 characters with
// its length kept in front, stored inline (no heap). Every assignment,
// concatenation and insertion truncates to 255 characters, so a door never
// overflows a text and never has to check a length before joining two.
// Bytes are raw: any value 00h to FFh, NUL included, is an ordinary
// character.
//
// Every text the kit takes or gives is a Str255 passed by value; an operation
// that works on a text works on its own copy. A literal, a std::string or a
// std::string_view converts on its own:
//
//   Str255 greeting = "Hello, " + DoorInfo.RealName + "!";
//   greeting += " You have " + IntToStr(DoorInfo.MinutesLeft) + " minutes.";
//   DoorWriteLn(greeting);
//
// Positions in this interface are 0-based.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_STR255_H_
#define QUENDERBY_INCLUDE_QUENDERBY_STR255_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenderby {

// A text of 0 to 255 bytes, its length in front (see the top of this file).
class Str255 {
 public:
  // The most characters a Str255 holds.
  static constexpr size_t kMaxLength = 255;

  // The empty text.
  Str255() = default;
  // The first 255 characters of a NUL-terminated text.
  Str255(const char* text);           // NOLINT: implicit, like a string literal
  // The first 255 bytes of text.
  Str255(std::string_view text);      // NOLINT
  // The first 255 bytes of text.
  Str255(const std::string& text);    // NOLINT
  // The first 255 of count bytes. REQUIRES: bytes holds count bytes.
  static Str255 FromBytes(const void* bytes, size_t count);
  // The text of the one character c.
  static Str255 OfChar(uint8_t c);

  // The number of characters, 0 to 255.
  size_t Length() const { return length_; }
  // True when the text has no characters.
  bool Empty() const { return length_ == 0; }
  // The characters, not NUL-terminated: use Length() or View().
  const char* Data() const { return chars_; }
  // The characters as bytes, not NUL-terminated.
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(chars_); }
  // The characters, without a copy.
  std::string_view View() const { return std::string_view(chars_, length_); }
  // A copy of the characters.
  std::string ToString() const { return std::string(chars_, length_); }
  // The character at i. REQUIRES: i < Length().
  uint8_t operator[](size_t i) const { return static_cast<uint8_t>(chars_[i]); }

  // Sets the length; a longer length than held is cut to 255, and characters
  // beyond the old length become NUL.
  void SetLength(size_t length);
  // Appends text; what grows beyond 255 characters is lost.
  void Append(std::string_view text);
  // Appends text; what grows beyond 255 characters is lost.
  void Append(const Str255& text) { Append(text.View()); }
  // Appends one character, unless the text is full.
  void Append(uint8_t c);
  // Append, for +=.
  Str255& operator+=(std::string_view text) { Append(text); return *this; }
  // Append, for +=.
  Str255& operator+=(const char* text) { Append(std::string_view(text)); return *this; }
  // Append, for +=.
  Str255& operator+=(const std::string& text) { Append(std::string_view(text)); return *this; }
  // Append, for +=.
  Str255& operator+=(const Str255& text) { Append(text.View()); return *this; }
  // Append of one character, for +=.
  Str255& operator+=(char c) { Append(static_cast<uint8_t>(c)); return *this; }
  // Inserts at pos (clamped to the length); what grows beyond 255 is lost.
  void Insert(size_t pos, std::string_view text);
  // Deletes up to count characters from pos; nothing when pos >= length.
  void Delete(size_t pos, size_t count);
  // Index of the first c at or after from, or npos.
  size_t Find(uint8_t c, size_t from = 0) const;
  // True when text occurs in the text.
  bool Contains(std::string_view text) const { return View().find(text) != std::string_view::npos; }
  // Up to count characters from pos; empty when pos >= length.
  Str255 Substr(size_t pos, size_t count = kMaxLength) const;

  // Byte for byte the same characters.
  friend bool operator==(const Str255& a, const Str255& b) { return a.View() == b.View(); }
  // Byte for byte the same characters.
  friend bool operator==(const Str255& a, std::string_view b) { return a.View() == b; }
  // Exact matches, so that a literal or a std::string compares without an
  // ambiguous conversion.
  friend bool operator==(const Str255& a, const char* b) { return a.View() == std::string_view(b); }
  // Byte for byte the same characters.
  friend bool operator==(const Str255& a, const std::string& b) { return a.View() == std::string_view(b); }

  // "Not found", from Find.
  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  uint8_t length_ = 0;
  char chars_[kMaxLength] = {};
};

// Concatenations: the joined text, cut to 255 characters.
Str255 operator+(const Str255& a, std::string_view b);
Str255 operator+(const Str255& a, const Str255& b);          // a and b joined, cut to 255
Str255 operator+(std::string_view a, const Str255& b);       // a and b joined, cut to 255
Str255 operator+(const Str255& a, const char* b);            // a and b joined, cut to 255
Str255 operator+(const Str255& a, const std::string& b);     // a and b joined, cut to 255
Str255 operator+(const char* a, const Str255& b);            // a and b joined, cut to 255
Str255 operator+(const std::string& a, const Str255& b);     // a and b joined, cut to 255

// A copy in which a to z become A to Z; every other byte, 80h to FFh
// included, is unchanged.
Str255 UpperCase(Str255 text);

// Decimal text of a number, no leading zeros or spaces, '-' for negatives.
Str255 IntToStr(int64_t value);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_STR255_H_
