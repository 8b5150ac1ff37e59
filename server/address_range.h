// Internet addresses and ranges of them (CIDR), IPv4 and IPv6, as a sysop
// writes them on the command line and in the server's files: the sources
// trusted for rlogin, the linking BBSes' addresses, the ban list.
//
// Parsers take text in memory. An IPv4 address written as IPv6
// (::ffff:192.0.2.1, as an IPv6 socket shows an IPv4 caller) is that IPv4
// address, so one list serves both families.
#ifndef QUENDERBY_SERVER_ADDRESS_RANGE_H_
#define QUENDERBY_SERVER_ADDRESS_RANGE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenderby::server {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first four
};

// A numeric address: 192.0.2.1, 2001:db8::1 or [2001:db8::1]; nullopt for
// anything else (names are not looked up).
std::optional<IpAddress> ParseIpAddress(std::string_view text);

struct AddressRange {
  IpAddress base;  // the bits past the prefix are zero
  int prefix = 0;  // the bits that must match: up to 32 (IPv4) or 128
};

// An address (the whole of it) or a range: 192.0.2.0/24, 2001:db8::/32.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

bool InRange(const AddressRange& range, const IpAddress& address);

// A set of ranges.
class AddressList {
 public:
  // Adds the comma-separated ranges of text; false with error naming the
  // first that is none (nothing of text is added then).
  bool AddList(std::string_view text, std::string& error);
  void Add(const AddressRange& range) { ranges_.push_back(range); }
  bool Contains(const IpAddress& address) const;
  bool Empty() const { return ranges_.empty(); }
  size_t Size() const { return ranges_.size(); }

 private:
  std::vector<AddressRange> ranges_;
};

// The loopback ranges: 127.0.0.0/8 and ::1.
AddressList LoopbackList();

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_ADDRESS_RANGE_H_
