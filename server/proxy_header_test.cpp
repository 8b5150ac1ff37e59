/*
 * Checks the PROXY header reader and the X-Forwarded-For walk on bytes and text built in the
 * tests, with no socket. Good headers are fed at every cut as well as whole, and malformed ones
 * must be refused. The forwarded cases share one list of named proxies and differ only in the
 * header value.
 */
#include "server/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace quenderby::server {

namespace {

using namespace std::string_literals;

// The s suffix keeps the NUL in the middle; from a plain literal the string would end after 4
// bytes.
const std::string kV2Sig = "\r\n\r\n\0\r\nQUIT\n"s;

TEST(ProxyHeader, VersionOneAndTwoInAnyPieces) {
  // In the version 2 heads, 21 is version 2 with command 1, and the next byte's high half is the
  // family. The lengths 00 0C and 00 24 are 12 and 36, the exact size of each address block.
  const struct {
    std::string header;
    const char* source;
    int port;
  } cases[] = {
      {"PROXY TCP4 203.0.113.7 10.0.0.1 51234 8080\r\n", "203.0.113.7", 51234},
      {"PROXY TCP6 2001:db8::7 2001:db8::1 4000 443\r\n", "2001:db8::7", 4000},
      {kV2Sig + "\x21\x11\x00\x0c"s + "\xcb\x00\x71\x07\x0a\x00\x00\x01\xc8\x22\x1f\x90"s,
       "203.0.113.7", 51234},
      {kV2Sig + "\x21\x21\x00\x24"s + "\x20\x01\x0d\xb8" + std::string(11, '\0') + "\x07" +
           std::string(16, '\1') + "\x0f\xa0\x01\xbb",
       "2001:db8::7", 4000},
  };
  for (const auto& c : cases) {
    const std::string stream = c.header + "GET / HTTP/1.1\r\n";
    ProxyHeader h;
    size_t consumed = 0;
    // Every proper beginning, down to a single byte, must ask for more rather than be taken for
    // another protocol.
    for (size_t cut = 1; cut < c.header.size(); ++cut) {
      EXPECT_EQ(ParseProxyHeader(stream.substr(0, cut), h, consumed), ProxyState::kNeedMore) << cut;
    }
    ASSERT_EQ(ParseProxyHeader(stream, h, consumed), ProxyState::kDone) << c.source;
    // The request that follows in the stream must not be counted, or its first bytes would be
    // lost.
    EXPECT_EQ(consumed, c.header.size());
    EXPECT_FALSE(h.unknown);
    EXPECT_EQ(h.source, c.source);
    EXPECT_EQ(h.source_port, c.port);
  }
}

TEST(ProxyHeader, UnknownLocalAndWhatIsNoHeader) {
  ProxyHeader h;
  size_t consumed = 0;
  ASSERT_EQ(ParseProxyHeader("PROXY UNKNOWN\r\n", h, consumed), ProxyState::kDone);
  EXPECT_TRUE(h.unknown);
  // Command 0 with an empty body: the 16-byte head is the whole header.
  ASSERT_EQ(ParseProxyHeader(kV2Sig + "\x20\x00\x00\x00"s, h, consumed), ProxyState::kDone);
  EXPECT_TRUE(h.unknown);
  EXPECT_EQ(consumed, 16u);

  EXPECT_EQ(ParseProxyHeader("GET / HTTP/1.1\r\n", h, consumed), ProxyState::kNone);
  EXPECT_EQ(ParseProxyHeader("PROXZ", h, consumed), ProxyState::kNone);
  // The last case sends only the head, so its 4096-byte claim must be refused without the body.
  // The 100-digit line comes to 113 bytes with its CRLF.
  const std::string bad[] = {
      "PROXY TCP4 203.0.113.7 10.0.0.1 51234\r\n",        // a word short
      "PROXY TCP4 2001:db8::7 10.0.0.1 1 2\r\n",          // family and address disagree
      "PROXY TCP4 203.0.113.300 10.0.0.1 1 2\r\n",        // no address
      "PROXY TCP4 203.0.113.7 10.0.0.1 70000 2\r\n",      // no port
      "PROXY TCP4 " + std::string(100, '1') + "\r\n",     // over 107 bytes
      kV2Sig + "\x11\x11\x00\x0c"s + std::string(12, '\0'),  // version 1 in v2 framing
      kV2Sig + "\x21\x11\x00\x04"s + std::string(4, '\0'),   // addresses cut short
      kV2Sig + "\x21\x11\x10\x00"s,                          // a body over the limit
  };
  for (const std::string& b : bad) EXPECT_EQ(ParseProxyHeader(b, h, consumed), ProxyState::kBad) << b;
}

TEST(ForwardedFor, TheRightmostAddressThatIsNoNamedProxy) {
  AddressList proxies;
  std::string error;
  ASSERT_TRUE(proxies.AddList("127.0.0.1,10.0.0.0/8", error));
  const struct {
    const char* values;
    const char* address;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      // A caller's own forged entry stands left of the address the proxy saw.
      {"6.6.6.6, 203.0.113.7", "203.0.113.7"},
      {"203.0.113.7, 10.0.0.5", "203.0.113.7"},
      {"[2001:db8::7]:4000", "2001:db8::7"},
      {"203.0.113.7:4000", "203.0.113.7"},
      {"10.0.0.5, 127.0.0.1", "10.0.0.5"},
      {"", ""},
      {"unknown, 10.0.0.5", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ForwardedForAddress(c.values, proxies), c.address) << c.values;
}

}  // namespace

}  // namespace quenderby::server
