/*
 * Turns a caller's bytes into a request, a handshake answer and decoded events, and the door's
 * bytes into frames, with the Base64, SHA-1 and UTF-8 code this takes. A connection goes through
 * ParseHttpRequest until it is done, then ReadUpgrade, whose result UpgradeResponse turns into the
 * 101 answer. After that EncodeData carries bytes out, and a WebSocketDecoder takes them in and
 * reports events. Both directions must use the subprotocol ReadUpgrade chose, or the two ends read
 * different encodings. Only the decoder keeps state between calls; the other functions work from
 * their arguments alone.
 */
#include "server/websocket.h"

#include <cstring>

namespace quenderby::server {

namespace {

// Changes ASCII letters only, whatever the locale, so bytes of 0x80 and above pass through
// unchanged.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

// Returns a view into the caller's text, so it must not outlive that text. Only spaces and tabs
// go, the whitespace HTTP allows around a value.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A header name is an HTTP token.
bool TokenChar(unsigned char c) {
  // Takes an unsigned char because bytes of 0x80 and above would be negative as a signed char and
  // be caught by the wrong test. Controls, the space, DEL and non-ASCII bytes all stop here.
  if (c <= 32 || c >= 127) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// The comma-separated items of a header value, trimmed, empty ones left out.
std::vector<std::string> ListItems(std::string_view value) {
  std::vector<std::string> items;
  size_t start = 0;
  // The test is <= so that a value ending in a comma is handled: for "a," the second round starts
  // at 2, the size, where substr is still legal and gives an empty item. The last round sets start
  // to size + 1, which ends the loop.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view item = Trim(value.substr(start, comma - start));
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

// Compares whole items, not substrings: "keep-alive, Upgrade" has "upgrade", but "upgrade-x" does
// not. The word must be passed in lower case, since only the items are lowered.
bool ListHas(std::string_view value, std::string_view lower_word) {
  for (const std::string& item : ListItems(value)) {
    if (Lower(item) == lower_word) return true;
  }
  return false;
}

// n must be from 1 to 31: a shift by 32 is undefined for a 32-bit value. Sha1 uses 1, 5 and 30.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

const char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Chars. The padding sign gives -1 like any foreign character, so
// Base64Decode must deal with "=" before it asks here.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lead byte carries the length and the high bits, each following byte six more bits. For 0xE9:
// 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9, so the output is C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A "plain" text message back to bytes: characters U+0000 to U+00FF are
// their byte; any other character keeps its UTF-8 bytes, which the door's
// key reader takes as that character. The text is valid UTF-8 already.
std::string PlainToBytes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte alone gives the length, and text[i + 1] below is read without a bounds check.
    // Both rely on Message having run ValidUtf8 first.
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (length == 2) {
      // Undoes AppendUtf8 for one byte: C3 A9 gives (3 << 6) | 0x29 = 0xE9. A two-byte character
      // above U+00FF, such as C4 80 (U+0100), falls through and keeps both bytes.
      const uint32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      if (cp <= 0xFF) {
        out += static_cast<char>(cp);
        i += 2;
        continue;
      }
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

// Names are compared exactly, so pass them in lower case, as the parser stores them. A joined
// value looks like a single list; use HeaderCount where a repeated header must be refused.
std::string HttpRequest::Header(std::string_view name) const {
  std::string value;
  for (const auto& [key, item] : headers) {
    if (key != name) continue;
    if (!value.empty()) value += ", ";
    value += item;
  }
  return value;
}

size_t HttpRequest::HeaderCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& header : headers) count += header.first == name ? 1 : 0;
  return count;
}

// Finds the end of the head first and parses only then, so a partial head costs no more than the
// scan. request and consumed are written only on kDone.
HttpState ParseHttpRequest(std::string_view bytes, HttpRequest& request, size_t& consumed) {
  // The head ends at the first empty line; a bare LF ends a line too, as
  // RFC 9112 lets a server accept.
  size_t end = std::string_view::npos;
  // skip is the length of the blank line, 1 for LF and 2 for CR LF, while end stops just after the
  // LF of the last header line. For "GET / HTTP/1.1\r\n\r\n" end is 16, skip is 2 and consumed
  // becomes 18.
  size_t skip = 0;
  for (size_t i = 0; i < bytes.size() && i < kHttpRequestMax; ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      end = i + 1;
      skip = 1;
      break;
    }
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
      end = i + 1;
      skip = 2;
      break;
    }
  }
  if (end == std::string_view::npos) {
    // With no blank line inside the limit, more input can help only while fewer than
    // kHttpRequestMax bytes have come. Without this test a client could keep the reader waiting
    // and its buffer growing.
    return bytes.size() >= kHttpRequestMax ? HttpState::kBad : HttpState::kNeedMore;
  }
  // The scan looks up to two bytes past i, so a blank line may be found that ends beyond the
  // limit. An LF at index 8191 followed by another gives 8192 + 1, which is refused.
  if (end + skip > kHttpRequestMax) return HttpState::kBad;
  HttpRequest parsed;
  std::string_view head = bytes.substr(0, end);
  bool first = true;
  while (!head.empty()) {
    const size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    head.remove_prefix(lf == std::string_view::npos ? head.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line) {
      // One CR before the LF is already gone, so a CR still here stands inside the line. Refusing
      // it and NUL keeps them out of every stored field.
      if (c == '\0' || c == '\r') return HttpState::kBad;
    }
    if (first) {
      first = false;
      const size_t sp1 = line.find(' ');
      const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      // Takes exactly two spaces, so the target cannot contain one. When the first space is
      // missing, sp2 is npos as well and the same test catches it.
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return HttpState::kBad;
      }
      parsed.method = std::string(line.substr(0, sp1));
      parsed.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      parsed.version = std::string(line.substr(sp2 + 1));
      // The version is matched by prefix, so HTTP/1.0 can still fetch a page; ReadUpgrade asks for
      // HTTP/1.1 exactly.
      if (parsed.method.empty() || parsed.target.empty() ||
          parsed.version.rfind("HTTP/1.", 0) != 0) {
        return HttpState::kBad;
      }
      for (char c : parsed.method) {
        if (!TokenChar(static_cast<unsigned char>(c))) return HttpState::kBad;
      }
      continue;
    }
    // Obsolete line folding (a line starting with a space) is refused, as
    // RFC 9112 lets a server do.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return HttpState::kBad;
    for (char c : line.substr(0, colon)) {
      // A space is no token character, so this refuses a folded line with a colon in it, and also
      // a space between the name and the colon. A folded line without a colon fails the test
      // before.
      if (!TokenChar(static_cast<unsigned char>(c))) return HttpState::kBad;
    }
    parsed.headers.emplace_back(Lower(line.substr(0, colon)),
                                std::string(Trim(line.substr(colon + 1))));
  }
  // Bytes after consumed are not part of the head; the caller must keep them, as they may already
  // be the start of what follows.
  request = std::move(parsed);
  consumed = end + skip;
  return HttpState::kDone;
}

const char* SubprotocolName(Subprotocol protocol) {
  switch (protocol) {
    case Subprotocol::kBinary:
      return "binary";
    case Subprotocol::kBase64:
      return "base64";
    case Subprotocol::kPlain:
      return "plain";
  }
  return "binary";
}

// Tests run in order and the first failure sets error. is_upgrade stays true on an error, so a
// caller can tell a failed upgrade from a plain page request, and must look at both fields before
// answering.
Upgrade ReadUpgrade(const HttpRequest& request) {
  Upgrade upgrade;
  upgrade.is_upgrade = ListHas(request.Header("upgrade"), "websocket");
  if (!upgrade.is_upgrade) return upgrade;
  if (request.method != "GET") {
    upgrade.error = "a WebSocket is opened with GET, not " + request.method;
  } else if (request.version != "HTTP/1.1") {
    upgrade.error = "a WebSocket needs HTTP/1.1";
  } else if (!ListHas(request.Header("connection"), "upgrade")) {
    upgrade.error = "no Connection: Upgrade";
  } else if (request.HeaderCount("host") != 1) {
    // Counted rather than read, because Header would join two Host lines into one value that looks
    // present.
    upgrade.error = "not exactly one Host header";
  } else if (request.Header("sec-websocket-version") != "13") {
    upgrade.error = "Sec-WebSocket-Version is not 13";
  }
  if (!upgrade.error.empty()) return upgrade;
  upgrade.key = request.Header("sec-websocket-key");
  std::string raw;
  // Decoding is only a check: the key is kept as text, since WebSocketAccept hashes the text. A
  // missing key fails on the count, an empty one on the size, as empty text decodes successfully
  // to nothing.
  if (request.HeaderCount("sec-websocket-key") != 1 || !Base64Decode(upgrade.key, raw) ||
      raw.size() != 16) {
    upgrade.error = "Sec-WebSocket-Key is not 16 bytes in base64";
    return upgrade;
  }
  const std::vector<std::string> offered = ListItems(request.Header("sec-websocket-protocol"));
  // Leaves protocol_named false with binary as the default. A client that offered nothing must not
  // be sent a subprotocol, or it fails the handshake.
  if (offered.empty()) return upgrade;
  // The outer loop runs over our order, so the client's order does not matter: "base64, binary"
  // gives binary. Names are compared with their case.
  for (Subprotocol p : {Subprotocol::kBinary, Subprotocol::kBase64, Subprotocol::kPlain}) {
    for (const std::string& name : offered) {
      if (name == SubprotocolName(p)) {
        upgrade.protocol_named = true;
        upgrade.protocol = p;
        return upgrade;
      }
    }
  }
  upgrade.error = "none of the subprotocols offered is binary, base64 or plain";
  return upgrade;
}

// Hashes the key's characters followed by the fixed GUID of RFC 6455. The digest is 20 bytes, so
// the result is 28 characters.
std::string WebSocketAccept(std::string_view key) {
  return Base64Encode(Sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

std::string UpgradeResponse(const Upgrade& upgrade) {
  std::string out =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      WebSocketAccept(upgrade.key) + "\r\n";
  if (upgrade.protocol_named) {
    out += std::string("Sec-WebSocket-Protocol: ") + SubprotocolName(upgrade.protocol) + "\r\n";
  }
  return out + "\r\n";
}

std::string HttpResponse(int status, std::string_view reason, std::string_view content_type,
                         std::string_view body, const std::vector<std::string>& extra,
                         bool with_body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  // Counts the body even when it is left out, because the answer to HEAD gives the length GET
  // would have.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n";
  for (const std::string& line : extra) out += line + "\r\n";
  out += "\r\n";
  if (with_body) out.append(body);
  return out;
}

// Compares the text of host and port and resolves no names. An Origin of "null" has no "://" and
// is refused.
bool OriginMatchesHost(std::string_view origin, std::string_view host) {
  std::string o = Lower(Trim(origin));
  std::string h = Lower(Trim(host));
  size_t scheme_end = o.find("://");
  if (scheme_end == std::string::npos) return false;
  const std::string scheme = o.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return false;
  std::string authority = o.substr(scheme_end + 3);
  if (authority.empty() || authority.find('/') != std::string::npos ||
      authority.find('@') != std::string::npos) {
    return false;
  }
  // A default port written out is the same origin as none.
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  const auto strip_default = [&](std::string& a) {
    if (a.size() > default_port.size() &&
        a.compare(a.size() - default_port.size(), default_port.size(), default_port) == 0) {
      a.resize(a.size() - default_port.size());
    }
  };
  strip_default(authority);
  strip_default(h);
  return !h.empty() && authority == h;
}

// Does not check the payload of control frames: the caller must keep it within 125 bytes, as
// EncodeClose does. A ping payload from the decoder already fits, so it can be echoed in a pong.
std::string EncodeFrame(uint8_t opcode, std::string_view payload) {
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  const uint64_t length = payload.size();
  // Lengths below 126 go in the second byte itself; 126 and 127 there announce a 16-bit or 64-bit
  // length, high byte first. A payload of 300 bytes gives 126, 1, 44.
  if (length < 126) {
    out += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  }
  out.append(payload);
  return out;
}

std::string EncodeClose(uint16_t code, std::string_view reason) {
  std::string payload;
  // The code goes first, high byte first: 1000 is 03 E8. These two bytes are why the reason gets
  // 123 of the 125.
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  // Cut to 123 bytes, and never inside a UTF-8 character.
  std::string_view cut = reason.substr(0, 123);
  while (!cut.empty() && !ValidUtf8(cut)) cut.remove_suffix(1);
  payload.append(cut);
  return EncodeFrame(kOpClose, payload);
}

std::string EncodeData(Subprotocol protocol, std::string_view bytes) {
  switch (protocol) {
    case Subprotocol::kBinary:
      return EncodeFrame(kOpBinary, bytes);
    case Subprotocol::kBase64:
      return EncodeFrame(kOpText, Base64Encode(bytes));
    case Subprotocol::kPlain: {
      std::string text;
      // Bytes of 0x80 and above become two, so twice the size is the most this can need.
      text.reserve(bytes.size() * 2);
      for (unsigned char c : bytes) AppendUtf8(text, c);
      return EncodeFrame(kOpText, text);
    }
  }
  return "";
}

// Clears what was held and sets ended_, so later calls to Feed return at once. Events already
// appended stay in the list ahead of the kFail, and the caller still gets them.
void WebSocketDecoder::Fail(std::vector<Event>& events, uint16_t code, std::string reason) {
  ended_ = true;
  pending_.clear();
  message_.clear();
  events.push_back({Event::kFail, std::move(reason), code});
}

// Ends a data message: checks and decodes message_, then empties it for the next. UTF-8 and base64
// are checked here, not per fragment, because a fragment may end inside a character or a group of
// four.
void WebSocketDecoder::Message(std::vector<Event>& events) {
  in_message_ = false;
  std::string bytes;
  if (message_opcode_ == kOpText) {
    if (!ValidUtf8(message_)) return Fail(events, kCloseBadData, "text that is not UTF-8");
    if (protocol_ == Subprotocol::kBase64) {
      if (!Base64Decode(message_, bytes)) return Fail(events, kCloseBadData, "text that is not base64");
    } else if (protocol_ == Subprotocol::kPlain) {
      bytes = PlainToBytes(message_);
    } else {
      bytes = message_;
    }
  } else {
    // A binary frame is taken as raw bytes whatever subprotocol was agreed; only text frames go
    // through its decoding.
    bytes = std::move(message_);
  }
  message_.clear();
  // An empty message is legal but gives no event, so a kData event always has bytes.
  if (!bytes.empty()) events.push_back({Event::kData, std::move(bytes), 0});
}

void WebSocketDecoder::Feed(std::string_view bytes, std::vector<Event>& events) {
  if (ended_) return;
  pending_.append(bytes);
  size_t pos = 0;
  while (!ended_) {
    const size_t have = pending_.size() - pos;
    // Each break for missing bytes leaves pos at the start of the frame, so the whole frame is
    // parsed again when more arrives. Nothing in the decoder's state may change before the frame
    // is known to be complete.
    if (have < 2) break;
    const auto b0 = static_cast<unsigned char>(pending_[pos]);
    const auto b1 = static_cast<unsigned char>(pending_[pos + 1]);
    const bool fin = (b0 & 0x80) != 0;
    const uint8_t opcode = b0 & 0x0F;
    // These bits belong to extensions, and UpgradeResponse agrees to none.
    if ((b0 & 0x70) != 0) return Fail(events, kCloseProtocolError, "a reserved bit set");
    if ((b1 & 0x80) == 0) return Fail(events, kCloseProtocolError, "a frame without a mask");
    uint64_t length = b1 & 0x7F;
    size_t header = 2;
    if (length == 126) {
      if (have < 4) break;
      length = (static_cast<uint64_t>(static_cast<unsigned char>(pending_[pos + 2])) << 8) |
               static_cast<unsigned char>(pending_[pos + 3]);
      header = 4;
    } else if (length == 127) {
      if (have < 10) break;
      length = 0;
      for (size_t i = 0; i < 8; ++i) {
        length = (length << 8) | static_cast<unsigned char>(pending_[pos + 2 + i]);
      }
      if (length >> 63) return Fail(events, kCloseProtocolError, "a length with its top bit set");
      header = 10;
    }
    const bool control = (opcode & 0x08) != 0;
    if (control) {
      if (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong) {
        return Fail(events, kCloseProtocolError, "a reserved opcode");
      }
      if (!fin) return Fail(events, kCloseProtocolError, "a control frame in fragments");
      if (length > 125) return Fail(events, kCloseProtocolError, "a control frame over 125 bytes");
    } else {
      if (opcode != kOpContinuation && opcode != kOpText && opcode != kOpBinary) {
        return Fail(events, kCloseProtocolError, "a reserved opcode");
      }
      if (opcode == kOpContinuation && !in_message_) {
        return Fail(events, kCloseProtocolError, "a continuation of no message");
      }
      if (opcode != kOpContinuation && in_message_) {
        return Fail(events, kCloseProtocolError, "a new message inside a fragmented one");
      }
      // Tested from the header alone, before the payload is waited for, so an announced oversize
      // frame is refused at once. The subtraction cannot wrap, since each append to message_ has
      // passed this test.
      if (length > kWebSocketMessageMax - message_.size()) {
        return Fail(events, kCloseTooBig, "a message over 64 KiB");
      }
    }
    // The 4 is the mask. length is at most 125 or kWebSocketMessageMax by now, so the sum cannot
    // overflow and the wait for the rest is bounded.
    if (have < header + 4 + length) break;
    const char* mask = pending_.data() + pos + header;
    std::string payload(pending_.data() + pos + header + 4, static_cast<size_t>(length));
    // The mask starts again at its first byte with every frame, also in the middle of a fragmented
    // message.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    pos += header + 4 + static_cast<size_t>(length);

    if (opcode == kOpPing) {
      events.push_back({Event::kPing, std::move(payload), 0});
    } else if (opcode == kOpPong) {
      events.push_back({Event::kPong, std::move(payload), 0});
    } else if (opcode == kOpClose) {
      uint16_t code = 1005;
      std::string reason;
      if (payload.size() == 1) return Fail(events, kCloseProtocolError, "a close frame of one byte");
      if (payload.size() >= 2) {
        code = static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                     static_cast<unsigned char>(payload[1]));
        reason = payload.substr(2);
        // Leaves out 1004 to 1006 and 1015, which must not appear in a frame. The 1005 set above
        // only tells the caller of Feed that the close frame had no code.
        const bool code_ok = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                             (code >= 3000 && code <= 4999);
        if (!code_ok) return Fail(events, kCloseProtocolError, "a close code no endpoint sends");
        if (!ValidUtf8(reason)) return Fail(events, kCloseBadData, "a close reason that is not UTF-8");
      }
      ended_ = true;
      events.push_back({Event::kClose, std::move(reason), code});
    } else {
      // Only the first frame of a message names its type; continuations keep it. Control frames
      // never reach this branch, so a ping between fragments leaves the message as it was.
      if (opcode != kOpContinuation) {
        in_message_ = true;
        message_opcode_ = opcode;
      }
      message_ += payload;
      if (fin) {
        Message(events);
      } else if (message_opcode_ == kOpBinary && protocol_ == Subprotocol::kBinary &&
                 !message_.empty()) {
        // Binary fragments need not wait for the rest: the bytes are the
        // caller's keys as they come.
        events.push_back({Event::kData, std::move(message_), 0});
        // A moved-from string has no certain content, and the next fragment is appended to this
        // one and measured by the size test, so it must be emptied.
        message_.clear();
      }
    }
  }
  // Drops the finished frames in one go rather than one by one. After a failure inside Message
  // pending_ is already empty, and erase limits the count to what is there.
  pending_.erase(0, pos);
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Chars[v >> 18];
    out += kBase64Chars[(v >> 12) & 63];
    out += kBase64Chars[(v >> 6) & 63];
    out += kBase64Chars[v & 63];
  }
  // One or two bytes are left, filled up with zero bits. For "M" (0x4D) v is 0x4D0000, the first
  // two indexes are 19 and 16, and the result is "TQ==".
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64Chars[v >> 18];
    out += kBase64Chars[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64Chars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// On false, out may hold the groups decoded before the bad one, so use it only after true.
bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the third or fourth place of the last group. For "TQ==" pad is 2
      // and n is 0x4D0000, so only the top byte, "M", is written.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;  // a character after padding
      v[k] = Base64Value(c);
      if (v[k] < 0) return false;
    }
    const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return true;
}

std::string Sha1(std::string_view bytes) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string message(bytes);
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the length in bits as eight bytes. A
  // 24-character key with the 36-byte GUID makes 60 bytes, too many for that tail in one block, so
  // it grows to 128.
  message += static_cast<char>(0x80);
  while (message.size() % 64 != 56) message += '\0';
  for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>((bits >> shift) & 0xFF);
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(message.data() + block + 4 * i);
      // Builds the word high byte first by shifts, so the result does not depend on the machine's
      // byte order. The unsigned pointer keeps bytes of 0x80 and above from being sign-extended.
      w[i] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // Sums are meant to wrap modulo 2^32, which uint32_t gives. t is computed before the shift
      // below, which overwrites its inputs from e upwards.
      const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::string out;
  for (uint32_t v : h) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  }
  return out;
}

bool ValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t cp;
    // C0 and C1 could only start overlong forms and F5 and above exceed U+10FFFF, so none of them
    // is a lead byte. A stray continuation byte is refused here too.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A character cut off at the end is invalid. EncodeClose relies on this to trim a reason back
    // to a whole character.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Catches what the lead byte cannot show: E0 80 80 decodes to 0, an overlong form, and ED A0
    // 80 to U+D800, a surrogate.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace quenderby::server
