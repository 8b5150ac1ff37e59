/*
 * Checks which addresses a range holds, which texts are refused, and that a list is taken whole or
 * not at all. The cases go in as text, so parsing and matching are tested together.
 */
#include "server/address_range.h"

#include <gtest/gtest.h>

namespace quenderby::server {

namespace {

// Text that does not parse counts as not held, so a case that expects true also proves that both
// texts were read.
bool Holds(const char* range, const char* address) {
  const std::optional<AddressRange> r = ParseAddressRange(range);
  const std::optional<IpAddress> a = ParseIpAddress(address);
  return r && a && InRange(*r, *a);
}

TEST(AddressRange, RangesHoldTheirAddressesOnly) {
  struct Case {
    const char* range;
    const char* address;
    bool holds;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.200.3.4", true},
      {"192.0.2.77/24", "192.0.2.1", true},  // the host bits of a range are dropped
      {"192.0.2.0/24", "192.0.3.1", false},
      {"10.0.0.0/31", "10.0.0.1", true},
      {"10.0.0.0/32", "10.0.0.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // one family never holds the other
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:ffff::1", false},
      {"[::1]", "::1", true},
      {"::1", "[::1]", true},
      // An IPv4 caller on an IPv6 socket is the IPv4 address.
      {"192.0.2.0/24", "::ffff:192.0.2.9", true},
      {"::ffff:192.0.2.9", "192.0.2.9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Holds(c.range, c.address), c.holds) << c.range << " " << c.address;
  }
}

TEST(AddressRange, TextThatIsNoRangeIsRefused) {
  for (const char* bad : {"", "localhost", "127.0.0.1/33", "::1/129", "10.0.0.0/", "10.0.0.0/x",
                          "10.0.0.0/1000", "1.2.3", "1.2.3.4.5", "[::1", "fe80::1%eth0"}) {
    EXPECT_FALSE(ParseAddressRange(bad)) << bad;
  }
  AddressList list;
  std::string error;
  EXPECT_FALSE(list.AddList("127.0.0.1, nonsense", error));
  EXPECT_NE(error.find("\"nonsense\""), std::string::npos) << error;
  // The first item was good, so an empty list shows that it was not kept.
  EXPECT_TRUE(list.Empty()) << "half a list taken";
  ASSERT_TRUE(list.AddList("127.0.0.1, 2001:db8::/32", error)) << error;
  EXPECT_TRUE(list.Contains(*ParseIpAddress("2001:db8::5")));
  // An address without a slash has the full prefix, here 32, and holds itself alone.
  EXPECT_FALSE(list.Contains(*ParseIpAddress("127.0.0.2")));
}

}  // namespace

}  // namespace quenderby::server
