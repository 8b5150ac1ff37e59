/*
 * Checks the WebSocket layer from the HTTP upgrade through framing to the hashing and text
 * helpers. Request turns a complete head into an HttpRequest for ReadUpgrade, whose Upgrade then
 * goes to UpgradeResponse. ClientFrame builds the bytes a client would send, and a
 * WebSocketDecoder turns them into events. A decoder keeps state between Feed calls and ends on a
 * close or a fault, so a fresh one is made for each case, while events gather in the caller's
 * vector.
 */
#include "server/websocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenderby::server {

namespace {

using namespace std::string_literals;

// A client frame: masked with a fixed key, FIN as given.
std::string ClientFrame(uint8_t opcode, const std::string& payload, bool fin = true,
                        bool masked = true) {
  std::string out;
  // FIN is the top bit and the opcode sits in the low bits, so a final binary frame starts 0x82
  // and an unfinished one 0x02.
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
  // The mask bit shares its byte with the length. Where char is signed this is -128, but the cast
  // after the OR keeps the low eight bits, so a masked two-byte payload still gives 0x82.
  const char m = masked ? '\x80' : 0;
  // Lengths up to 125 fit in the byte itself; 126 and 127 announce a 16-bit or 64-bit big-endian
  // length instead. A masked payload of 126 bytes therefore gives FE 00 7E.
  if (payload.size() < 126) {
    out += static_cast<char>(m | static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out += static_cast<char>(m | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(m | 127);
    // The widening to 64 bits keeps a shift by 56 defined where size_t has only 32.
    for (int shift = 56; shift >= 0; shift -= 8) {
      out += static_cast<char>((static_cast<uint64_t>(payload.size()) >> shift) & 0xFF);
    }
  }
  if (!masked) return out + payload;
  // The key is not NUL-terminated, so its length has to be given.
  out.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

HttpRequest Request(const std::string& head) {
  HttpRequest request;
  size_t consumed = 0;
  // gtest's ASSERT macros return without a value and so cannot be used in a function that returns
  // one. After a failed parse the test goes on with whatever the request holds.
  EXPECT_EQ(ParseHttpRequest(head, request, consumed), HttpState::kDone) << head;
  return request;
}

// Ends after a header line, without the blank line that closes a head, so a test can add headers
// of its own first.
const char kUpgradeHead[] =
    "GET /play?x=1 HTTP/1.1\r\nHost: bbs.example:8080\r\nUpgrade: websocket\r\n"
    "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n";

TEST(WebSocketHandshake, TheRfcSampleKeyAndAnyPath) {
  EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const Upgrade upgrade = ReadUpgrade(Request(kUpgradeHead + "\r\n"s));
  ASSERT_TRUE(upgrade.is_upgrade);
  EXPECT_EQ(upgrade.error, "");
  // No subprotocol was offered, so none may be named; the exact comparison below also proves that
  // the response carries no such header.
  EXPECT_FALSE(upgrade.protocol_named);
  EXPECT_EQ(UpgradeResponse(upgrade),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WebSocketHandshake, SubprotocolsAreChosenBinaryThenBase64ThenPlain) {
  // The server's preference decides, not the client's order: binary wins even when listed last.
  // Unknown names are passed over, and an offer of nothing but unknown names is an error.
  const struct {
    const char* offered;
    const char* chosen;  // nullptr: refused
  } cases[] = {
      {"plain, base64, binary", "binary"},
      {"plain,base64", "base64"},
      {"plain", "plain"},
      {"telnet, plain", "plain"},
      {"telnet", nullptr},
  };
  for (const auto& c : cases) {
    const Upgrade upgrade =
        ReadUpgrade(Request(kUpgradeHead + "Sec-WebSocket-Protocol: "s + c.offered + "\r\n\r\n"));
    // Must leave the loop body here, since adding a null pointer to a string further down would be
    // undefined.
    if (c.chosen == nullptr) {
      EXPECT_NE(upgrade.error, "") << c.offered;
      continue;
    }
    EXPECT_EQ(upgrade.error, "") << c.offered;
    EXPECT_TRUE(upgrade.protocol_named);
    EXPECT_STREQ(SubprotocolName(upgrade.protocol), c.chosen) << c.offered;
    EXPECT_NE(UpgradeResponse(upgrade).find("Sec-WebSocket-Protocol: "s + c.chosen + "\r\n"),
              std::string::npos);
  }
}

TEST(WebSocketHandshake, RequestsThatCannotBeUpgraded) {
  const std::string good_key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string rest = "Host: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  // One departure per case: the method, the HTTP version, the WebSocket version, a key of 5 bytes
  // where 16 are required, a Connection without Upgrade, and a second Host.
  const std::string cases[] = {
      "POST / HTTP/1.1\r\n" + rest + good_key + "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET / HTTP/1.0\r\n" + rest + good_key + "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET / HTTP/1.1\r\n" + rest + good_key + "Sec-WebSocket-Version: 8\r\n\r\n",
      "GET / HTTP/1.1\r\n" + rest + "Sec-WebSocket-Key: c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: close\r\n" + good_key +
          "Sec-WebSocket-Version: 13\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\n" + rest + good_key + "Sec-WebSocket-Version: 13\r\n\r\n",
  };
  for (const std::string& head : cases) {
    const Upgrade upgrade = ReadUpgrade(Request(head));
    // A faulty attempt still counts as an upgrade, which tells it from the ordinary request at the
    // end of this test.
    EXPECT_TRUE(upgrade.is_upgrade) << head;
    EXPECT_NE(upgrade.error, "") << head;
  }
  EXPECT_FALSE(ReadUpgrade(Request("GET / HTTP/1.1\r\nHost: h\r\n\r\n")).is_upgrade);
}

TEST(HttpRequestHead, WaitsForTheBlankLineAndRefusesWhatIsNoHead) {
  const std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX-Forwarded-For: 1.2.3.4\r\n"
                           "x-forwarded-for: 5.6.7.8\r\n\r\n";
  HttpRequest request;
  size_t consumed = 0;
  // The same request object serves all the cuts, so fields left over from a partial parse could
  // show up in the joined header checked below.
  for (size_t cut = 0; cut < head.size(); ++cut) {
    EXPECT_EQ(ParseHttpRequest(head.substr(0, cut), request, consumed), HttpState::kNeedMore) << cut;
  }
  // The extra byte stands for the start of a frame. consumed must stop before it, so that the
  // caller knows where the frames begin.
  ASSERT_EQ(ParseHttpRequest(head + "\x81", request, consumed), HttpState::kDone);
  EXPECT_EQ(consumed, head.size());
  EXPECT_EQ(request.Header("x-forwarded-for"), "1.2.3.4, 5.6.7.8");
  EXPECT_EQ(request.target, "/");

  // The cases holding NUL bytes need the s suffix; a plain literal would end at the first NUL and
  // become an unfinished head, which is a different case.
  const std::string bad[] = {
      "GET /\r\n\r\n",                         // no version
      "GET / HTTP/2\r\n\r\n",                  // not HTTP/1
      "GET / HTTP/1.1\r\nNo colon\r\n\r\n",    // a header without its colon
      "GET / HTTP/1.1\r\n folded: x\r\n\r\n",  // obsolete folding
      "GET / HTTP/1.1\r\nA: b\0c\r\n\r\n"s,    // a NUL
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"s,  // TLS by mistake
  };
  for (const std::string& b : bad) {
    EXPECT_EQ(ParseHttpRequest(b, request, consumed), HttpState::kBad) << b;
  }
  // There is no blank line here, yet the answer must be kBad and not kNeedMore, or a head that
  // never ends would be buffered without limit.
  EXPECT_EQ(ParseHttpRequest("GET / HTTP/1.1\r\nX: " + std::string(kHttpRequestMax, 'a'), request,
                             consumed),
            HttpState::kBad);
}

TEST(WebSocketOrigin, OnlyThePageOfTheSameHostAndPort) {
  // A missing port stands for the scheme's default, 443 for https and 80 for http. Host names are
  // compared whole and without regard to case, so a longer name that merely starts with the host
  // does not match.
  const struct {
    const char* origin;
    const char* host;
    bool same;
  } cases[] = {
      {"http://bbs.example:8080", "bbs.example:8080", true},
      {"https://BBS.example", "bbs.example", true},
      {"https://bbs.example:443", "bbs.example", true},
      {"http://bbs.example", "bbs.example:80", true},
      {"http://bbs.example:8081", "bbs.example:8080", false},
      {"http://evil.example", "bbs.example", false},
      {"http://bbs.example.evil.example", "bbs.example", false},
      {"null", "bbs.example", false},
      {"file://", "bbs.example", false},
      {"http://bbs.example/path", "bbs.example", false},
      {"http://x@bbs.example", "bbs.example", false},
      {"http://bbs.example", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OriginMatchesHost(c.origin, c.host), c.same) << c.origin << " " << c.host;
  }
}

TEST(WebSocketFrames, ServerFramesOfEveryLengthForm) {
  EXPECT_EQ(EncodeFrame(kOpBinary, "hi"), "\x82\x02hi");
  const std::string mid(300, 'x');
  // 0x7E is 126, the mark of the 16-bit form, and 0x012C is 300.
  EXPECT_EQ(EncodeFrame(kOpBinary, mid).substr(0, 4), "\x82\x7e\x01\x2c");
  const std::string big(70000, 'y');
  // 70000 is 0x11170, written in eight bytes. The s suffix keeps the NULs among them.
  EXPECT_EQ(EncodeFrame(kOpBinary, big).substr(0, 10), "\x82\x7f\0\0\0\0\0\x01\x11\x70"s);
  // The length 6 is two bytes of code, 1013 being 0x03F5, and four of reason. The literal is split
  // because the b of "busy" would otherwise be read as part of the hex escape.
  EXPECT_EQ(EncodeClose(1013, "busy"), "\x88\x06\x03\xf5" "busy");
  // A long reason is cut to fit a control frame, not inside a character.
  const std::string close = EncodeClose(1000, std::string(122, 'a') + "\xc3\xa9");
  // A control frame holds at most 125 bytes, which leaves 123 for the reason. This one has 124,
  // and a cut at 123 would halve the two-byte character, so 122 remain.
  EXPECT_EQ(close.size(), 2u + 2 + 122);
}

TEST(WebSocketFrames, EachSubprotocolCarriesEveryByteBothWays) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (Subprotocol p : {Subprotocol::kBinary, Subprotocol::kBase64, Subprotocol::kPlain}) {
    const std::string frame = EncodeData(p, all);
    // What the server sends is a text frame of valid UTF-8 for the text
    // subprotocols, and the caller sends it back the same way, masked.
    const bool text = p != Subprotocol::kBinary;
    ASSERT_EQ(static_cast<uint8_t>(frame[0]), 0x80 | (text ? kOpText : kOpBinary));
    // Skips two header bytes and a 16-bit length, which is right only for payloads of 126 to 65535
    // bytes. Binary gives 256 and Base64 344.
    const std::string payload = frame.substr(4);
    if (text) {
      EXPECT_TRUE(ValidUtf8(payload));
    }
    WebSocketDecoder decoder(p);
    std::vector<WebSocketDecoder::Event> events;
    decoder.Feed(ClientFrame(text ? kOpText : kOpBinary, payload), events);
    ASSERT_EQ(events.size(), 1u) << SubprotocolName(p);
    EXPECT_EQ(events[0].kind, WebSocketDecoder::Event::kData);
    EXPECT_EQ(events[0].bytes, all) << SubprotocolName(p);
  }
}

TEST(WebSocketFrames, FragmentsWithControlFramesBetweenInAnyPieces) {
  // The ping arrives inside the unfinished text message, so its event comes first. The Base64 text
  // is held until the empty final fragment and then delivered as one event.
  const std::string stream = ClientFrame(kOpText, "SGVs", false) + ClientFrame(kOpPing, "p1") +
                             ClientFrame(kOpContinuation, "bG8h", false) +
                             ClientFrame(kOpContinuation, "", true) + ClientFrame(kOpPong, "") +
                             ClientFrame(kOpClose, "\x03\xe8" "bye");
  // Byte by byte and whole give the same events.
  for (size_t piece : {size_t{1}, stream.size()}) {
    WebSocketDecoder decoder(Subprotocol::kBase64);
    std::vector<WebSocketDecoder::Event> events;
    // One byte at a time splits headers, mask keys and payloads across calls, so the decoder has
    // to keep a partial frame between them.
    for (size_t at = 0; at < stream.size(); at += piece) decoder.Feed(stream.substr(at, piece), events);
    ASSERT_EQ(events.size(), 4u) << piece;
    EXPECT_EQ(events[0].kind, WebSocketDecoder::Event::kPing);
    EXPECT_EQ(events[0].bytes, "p1");
    EXPECT_EQ(events[1].kind, WebSocketDecoder::Event::kData);
    EXPECT_EQ(events[1].bytes, "Hello!");
    EXPECT_EQ(events[2].kind, WebSocketDecoder::Event::kPong);
    EXPECT_EQ(events[3].kind, WebSocketDecoder::Event::kClose);
    EXPECT_EQ(events[3].code, 1000);
    EXPECT_EQ(events[3].bytes, "bye");
    EXPECT_TRUE(decoder.Ended());
  }
}

TEST(WebSocketFrames, BinaryFragmentsAreDeliveredAsTheyCome) {
  WebSocketDecoder decoder(Subprotocol::kBinary);
  std::vector<WebSocketDecoder::Event> events;
  decoder.Feed(ClientFrame(kOpBinary, "ab", false), events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].bytes, "ab");
  // Feed appends to the vector, so the count rises to two, and the new event holds only the new
  // fragment.
  decoder.Feed(ClientFrame(kOpContinuation, "c", true), events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].bytes, "c");
}

TEST(WebSocketFrames, FaultsFailWithTheirCloseCode) {
  // 1002 is a protocol error, 1007 a payload that does not fit its type and 1009 a message too
  // big. In the reserved bit case 0xC2 is 0x82 with 0x40 added; 1005 may be reported locally but
  // never sent.
  const struct {
    const char* what;
    std::string stream;
    Subprotocol protocol;
    uint16_t code;
  } cases[] = {
      {"unmasked", ClientFrame(kOpBinary, "x", true, false), Subprotocol::kBinary, 1002},
      {"reserved bit", "\xC2\x80\0\0\0\0"s, Subprotocol::kBinary, 1002},
      {"reserved opcode", ClientFrame(0x3, "x"), Subprotocol::kBinary, 1002},
      {"reserved control opcode", ClientFrame(0xB, ""), Subprotocol::kBinary, 1002},
      {"fragmented ping", ClientFrame(kOpPing, "x", false), Subprotocol::kBinary, 1002},
      {"long ping", ClientFrame(kOpPing, std::string(126, 'x')), Subprotocol::kBinary, 1002},
      {"lone continuation", ClientFrame(kOpContinuation, "x"), Subprotocol::kBinary, 1002},
      {"message inside a message",
       ClientFrame(kOpText, "a", false) + ClientFrame(kOpText, "b"), Subprotocol::kPlain, 1002},
      {"text not UTF-8", ClientFrame(kOpText, "\xff"), Subprotocol::kPlain, 1007},
      {"text not base64", ClientFrame(kOpText, "abc"), Subprotocol::kBase64, 1007},
      {"close of one byte", ClientFrame(kOpClose, "\x03"), Subprotocol::kBinary, 1002},
      {"close code 1005 sent", ClientFrame(kOpClose, "\x03\xed"), Subprotocol::kBinary, 1002},
      {"too big", ClientFrame(kOpText, std::string(kWebSocketMessageMax + 1, 'a')),
       Subprotocol::kPlain, 1009},
  };
  for (const auto& c : cases) {
    WebSocketDecoder decoder(c.protocol);
    std::vector<WebSocketDecoder::Event> events;
    decoder.Feed(c.stream, events);
    ASSERT_FALSE(events.empty()) << c.what;
    // Events decoded ahead of the fault may stand before it, so the last one is checked.
    EXPECT_EQ(events.back().kind, WebSocketDecoder::Event::kFail) << c.what;
    EXPECT_EQ(events.back().code, c.code) << c.what;
    EXPECT_TRUE(decoder.Ended()) << c.what;
  }
}

TEST(WebSocketHelpers, Sha1Base64AndUtf8) {
  auto hex = [](const std::string& s) {
    std::string out;
    // The unsigned type matters: a negative char would index before the digits.
    for (unsigned char c : s) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  EXPECT_EQ(hex(Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // 1000 bytes are 15 blocks of 64 and 40 more, so this covers chaining between blocks, while the
  // empty input covers padding alone.
  EXPECT_EQ(hex(Sha1(std::string(1000, 'a'))), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
  std::string out;
  // These decode to zero, one, two and three bytes, which covers each padding form. Because out is
  // reused, decoding must replace its content and not append.
  for (const char* t : {"", "Zg==", "Zm8=", "Zm9v"}) {
    ASSERT_TRUE(Base64Decode(t, out)) << t;
    EXPECT_EQ(Base64Encode(out), t);
  }
  // Refused are a short group, too much padding, data after padding, and whitespace at the end or
  // inside.
  for (const char* t : {"Zg=", "Z===", "Zg==Zm9v", "Zm9v\n", "Zm 9"}) EXPECT_FALSE(Base64Decode(t, out)) << t;
  EXPECT_TRUE(ValidUtf8("\xc3\xa9\xe2\x96\x88\xf0\x9f\x98\x80"));
  // In order: an overlong form, a surrogate, a value above U+10FFFF, a character cut short and a
  // lone continuation byte.
  for (const char* t : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x96", "\x80"}) {
    EXPECT_FALSE(ValidUtf8(t)) << t;
  }
}

}  // namespace

}  // namespace quenderby::server
