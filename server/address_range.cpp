/*
 * Turns address text into bytes in network order and matches addresses against ranges bit by bit.
 * ParseAddressRange hands the part before the slash to ParseIpAddress and clears the bits past the
 * prefix; AddressList gathers the results and asks InRange about each until one holds the address.
 */
#include "server/address_range.h"

#include <arpa/inet.h>

#include <cstring>

namespace quenderby::server {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminating zero byte, which a string_view does not promise.
  const std::string copy(text);
  IpAddress address;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    std::memcpy(address.bytes.data(), &v4, 4);
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(address.bytes.data(), &v6.s6_addr[12], 4);
    return address;
  }
  address.v6 = true;
  std::memcpy(address.bytes.data(), &v6, 16);
  return address;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  text = Trim(text);
  const size_t slash = text.find('/');
  // Without a slash the position is npos and substr takes the whole text.
  const std::optional<IpAddress> base = ParseIpAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  AddressRange range;
  range.base = *base;
  const int bits = base->v6 ? 128 : 32;
  range.prefix = bits;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    // At most three digits keep the number under 1000, so the sum below cannot overflow; 1000 is
    // refused here, 129 by the check against bits.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int prefix = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      prefix = prefix * 10 + (c - '0');
    }
    if (prefix > bits) return std::nullopt;
    range.prefix = prefix;
  }
  for (int bit = range.prefix; bit < bits; ++bit) {
    range.base.bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  }
  return range;
}

bool InRange(const AddressRange& range, const IpAddress& address) {
  if (range.base.v6 != address.v6) return false;
  // With a prefix of 0 nothing is compared, so the range holds its whole address family.
  for (int bit = 0; bit < range.prefix; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    if ((range.base.bytes[bit / 8] & mask) != (address.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

bool AddressList::AddList(std::string_view text, std::string& error) {
  std::vector<AddressRange> found;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    // An empty item, as after a trailing comma, is refused like any other text that is no address.
    const std::optional<AddressRange> range = ParseAddressRange(item);
    if (!range) {
      error = "\"" + std::string(item) + "\" is no address or range (write 192.0.2.1, 192.0.2.0/24, "
              "2001:db8::1 or 2001:db8::/32)";
      return false;
    }
    found.push_back(*range);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // ranges_ is touched only here, after the last item has parsed.
  ranges_.insert(ranges_.end(), found.begin(), found.end());
  return true;
}

bool AddressList::Contains(const IpAddress& address) const {
  for (const AddressRange& range : ranges_) {
    if (InRange(range, address)) return true;
  }
  return false;
}

AddressList LoopbackList() {
  AddressList list;
  list.Add(*ParseAddressRange("127.0.0.0/8"));
  list.Add(*ParseAddressRange("::1"));
  return list;
}

}  // namespace quenderby::server
