/*
 * Finds the caller's address in a PROXY header or an X-Forwarded-For list. ParseProxyHeader tells
 * the version from the opening bytes and passes the whole buffer to ParseV1 or ParseV2; no state
 * is kept between calls, so the buffer must hold everything received so far. ForwardedForAddress
 * works on text alone and asks ListHas about each hop. Address texts pass through AddressBytes and
 * TextOf, so one address has one spelling however it was sent.
 */
#include "server/proxy_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

namespace quenderby::server {

namespace {

const char kV2Signature[] = "\r\n\r\n\0\r\nQUIT\n";  // 12 bytes
// The signature's fifth byte is a NUL, so its length is kept apart: a view built from the pointer
// alone would stop after 4 bytes.
constexpr size_t kV2SignatureLength = 12;
constexpr size_t kV1Max = 107;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An address as the 16 bytes of its IPv6 (IPv4-mapped) form.
bool AddressBytes(std::string_view text, uint8_t out[16], bool& v4) {
  // inet_pton wants a terminated string, which a view into a larger buffer is not.
  const std::string s(text);
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xFF;
    std::memcpy(out + 12, &a4, 4);
    v4 = true;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(out, &a6, 16);
    v4 = IN6_IS_ADDR_V4MAPPED(&a6);
    return true;
  }
  return false;
}

std::string TextOf(const uint8_t bytes[16]) {
  char text[INET6_ADDRSTRLEN] = "";
  in6_addr a6{};
  std::memcpy(&a6, bytes, 16);
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    inet_ntop(AF_INET, bytes + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &a6, text, sizeof text);
  }
  return text;
}

bool PortNumber(std::string_view text, int& port) {
  // Five digits at most keep value within 99999, so the int cannot overflow before the range test;
  // 70000 gets through the loop and fails there. port is left alone on failure.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

ProxyState ParseV1(std::string_view bytes, ProxyHeader& header, size_t& consumed) {
  const size_t crlf = bytes.find("\r\n");
  if (crlf == std::string_view::npos) {
    // At 107 bytes with no CRLF the line can no longer end within the limit, so waiting for more
    // would be pointless; at 106 or fewer it still asks.
    return bytes.size() >= kV1Max ? ProxyState::kBad : ProxyState::kNeedMore;
  }
  if (crlf + 2 > kV1Max) return ProxyState::kBad;
  std::vector<std::string_view> words;
  std::string_view line = bytes.substr(0, crlf);
  while (!line.empty()) {
    const size_t sp = line.find(' ');
    // Two spaces in a row give an empty word, so a padded TCP4 or TCP6 line fails the word count
    // or an address check.
    words.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  ProxyHeader parsed;
  // Whatever follows UNKNOWN on the line is ignored, but still counted in consumed.
  if (words.size() >= 2 && words[1] == "UNKNOWN") {
    parsed.unknown = true;
  } else {
    if (words.size() != 6 || (words[1] != "TCP4" && words[1] != "TCP6")) return ProxyState::kBad;
    uint8_t source[16];
    uint8_t dest[16];
    bool v4_source = false;
    bool v4_dest = false;
    int dest_port = 0;
    if (!AddressBytes(words[2], source, v4_source) || !AddressBytes(words[3], dest, v4_dest) ||
        !PortNumber(words[4], parsed.source_port) || !PortNumber(words[5], dest_port)) {
      return ProxyState::kBad;
    }
    // The family word must agree with the addresses' own.
    const bool tcp4 = words[1] == "TCP4";
    if (words[2].find(':') != std::string_view::npos ? tcp4 : !tcp4) return ProxyState::kBad;
    parsed.source = TextOf(source);
  }
  // The outputs are set only here, so a bad or unfinished line leaves the caller's header and
  // consumed as they were.
  header = parsed;
  consumed = crlf + 2;
  return ProxyState::kDone;
}

ProxyState ParseV2(std::string_view bytes, ProxyHeader& header, size_t& consumed) {
  if (bytes.size() < 16) return ProxyState::kNeedMore;
  const auto ver_cmd = static_cast<unsigned char>(bytes[12]);
  const auto family = static_cast<unsigned char>(bytes[13]);
  // The length is big-endian: 00 0C is 12. The casts to unsigned char keep a byte of 80h or more
  // from turning negative where char is signed.
  const size_t length = (static_cast<size_t>(static_cast<unsigned char>(bytes[14])) << 8) |
                        static_cast<unsigned char>(bytes[15]);
  // The length is judged from the head alone, before any wait for the body: a claim of 10 00
  // (4096) fails at once instead of making the caller buffer it.
  if ((ver_cmd >> 4) != 2 || (ver_cmd & 0x0F) > 1 || length > kProxyV2BodyMax) {
    return ProxyState::kBad;
  }
  if (bytes.size() < 16 + length) return ProxyState::kNeedMore;
  const auto* body = reinterpret_cast<const uint8_t*>(bytes.data() + 16);
  ProxyHeader parsed;
  const bool local = (ver_cmd & 0x0F) == 0;
  const int address_family = family >> 4;
  if (local || address_family == 0 || address_family == 3) {
    parsed.unknown = true;  // LOCAL, AF_UNSPEC or AF_UNIX: no caller's address
  } else if (address_family == 1) {
    // An IPv4 body is source, destination, then the two ports: 4 + 4 + 2 + 2 bytes. The source
    // port is therefore at offset 8, and C8 22 gives 200 * 256 + 34 = 51234. Anything beyond the
    // 12 bytes is skipped through consumed.
    if (length < 12) return ProxyState::kBad;
    uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::memcpy(mapped + 12, body, 4);
    parsed.source = TextOf(mapped);
    parsed.source_port = (body[8] << 8) | body[9];
  } else if (address_family == 2) {
    // For IPv6 the same layout takes 16 + 16 + 2 + 2 bytes, which puts the source port at offset
    // 32.
    if (length < 36) return ProxyState::kBad;
    parsed.source = TextOf(body);
    parsed.source_port = (body[32] << 8) | body[33];
  } else {
    return ProxyState::kBad;
  }
  header = parsed;
  consumed = 16 + length;
  return ProxyState::kDone;
}

}  // namespace

bool ListHas(const AddressList& list, std::string_view address) {
  std::string normal;
  if (!NormalAddress(address, normal)) return false;
  const std::optional<IpAddress> parsed = ParseIpAddress(normal);
  return parsed && list.Contains(*parsed);
}

bool NormalAddress(std::string_view text, std::string& out) {
  uint8_t bytes[16];
  bool v4 = false;
  if (!AddressBytes(text, bytes, v4)) return false;
  out = TextOf(bytes);
  return true;
}

ProxyState ParseProxyHeader(std::string_view bytes, ProxyHeader& header, size_t& consumed) {
  const std::string_view v1 = "PROXY ";
  const std::string_view v2(kV2Signature, kV2SignatureLength);
  const size_t v1_have = bytes.size() < v1.size() ? bytes.size() : v1.size();
  const size_t v2_have = bytes.size() < v2.size() ? bytes.size() : v2.size();
  // Only as many bytes as have arrived are compared: "PRO" may still become version 1, while
  // "PROXZ" already cannot. The two openings differ in their first byte, so at most one matches
  // once a byte is in.
  const bool maybe_v1 = bytes.substr(0, v1_have) == v1.substr(0, v1_have);
  const bool maybe_v2 = bytes.substr(0, v2_have) == v2.substr(0, v2_have);
  if (bytes.empty()) return ProxyState::kNeedMore;
  if (maybe_v1 && bytes.size() >= v1.size()) return ParseV1(bytes, header, consumed);
  if (maybe_v2 && bytes.size() >= v2.size()) return ParseV2(bytes, header, consumed);
  if (maybe_v1 || maybe_v2) return ProxyState::kNeedMore;
  return ProxyState::kNone;
}

std::string ForwardedForAddress(std::string_view values, const AddressList& proxies) {
  std::vector<std::string_view> items;
  size_t start = 0;
  // The <= makes an empty value, or one ending in a comma, yield an empty item. That item is no
  // address, so the walk from the right stops on it and returns "".
  while (start <= values.size()) {
    size_t comma = values.find(',', start);
    if (comma == std::string_view::npos) comma = values.size();
    items.push_back(Trim(values.substr(start, comma - start)));
    start = comma + 1;
  }
  std::string last;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    std::string_view item = *it;
    // "[v6]:port" or "v4:port", as some proxies write them.
    if (!item.empty() && item.front() == '[') {
      const size_t close = item.find(']');
      if (close == std::string_view::npos) return "";
      // Whatever follows the bracket is dropped unread. The other form needs exactly one colon and
      // a dot, so a bare 2001:db8::7 is not cut at its first colon.
      item = item.substr(1, close - 1);
    } else if (item.find(':') != std::string_view::npos &&
               item.find(':') == item.rfind(':') && item.find('.') != std::string_view::npos) {
      item = item.substr(0, item.find(':'));
    }
    std::string address;
    if (!NormalAddress(item, address)) return "";
    if (!ListHas(proxies, address)) return address;
    last = address;
  }
  // Every hop is a named proxy: the first of them made the request.
  return last;
}

}  // namespace quenderby::server
