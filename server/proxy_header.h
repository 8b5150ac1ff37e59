// The caller's real address behind a reverse proxy, on bytes in memory: the
// PROXY protocol header (versions 1 and 2) a proxy puts in front of a
// connection, the X-Forwarded-For header of an HTTP request, and the list of
// proxies the sysop trusts to say either (/REALIPFROM:<address or CIDR>,...).
//
// Neither is believed from anyone else: the call process reads a PROXY header
// only on a connection from a named proxy, and takes X-Forwarded-For only
// from one, walking the list from its right end (the address the proxy
// itself saw) past the named proxies to the first address that is not one.
#ifndef QUENDERBY_SERVER_PROXY_HEADER_H_
#define QUENDERBY_SERVER_PROXY_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/address_range.h"

namespace quenderby::server {

// True when the address (in any text form a socket or a header gives)
// lies in the list.
bool ListHas(const AddressList& list, std::string_view address);

// An address in its usual text (IPv4 dotted, IPv6 as inet_ntop writes it,
// an IPv4-mapped IPv6 address as IPv4); false when text is no address.
bool NormalAddress(std::string_view text, std::string& out);

enum class ProxyState {
  kNeedMore,  // a beginning of a header: feed more bytes
  kDone,      // a whole header; header and consumed are set
  kNone,      // the bytes begin no PROXY header (the connection's own bytes)
  kBad,       // a PROXY header that is malformed or too long
};

struct ProxyHeader {
  // True for a header that names no caller: v1 "UNKNOWN", a v2 LOCAL command
  // (the proxy's own health check), an address family other than IPv4/IPv6.
  bool unknown = false;
  std::string source;  // the caller's address, normalised
  int source_port = 0;
};

// The most a PROXY header may take: 107 bytes for v1, and for v2 its 16-byte
// head and a body this size at most (the addresses and a few TLVs).
constexpr size_t kProxyV2BodyMax = 512;

// Reads a PROXY header at the start of bytes (everything received so far).
// A v1 line over 107 bytes, a v2 version other than 2, a body over
// kProxyV2BodyMax, addresses that do not parse: kBad.
ProxyState ParseProxyHeader(std::string_view bytes, ProxyHeader& header, size_t& consumed);

// The caller's address from X-Forwarded-For values (all the headers of that
// name, in order) sent by a named proxy: the rightmost address that is not
// itself a named proxy. Empty when the header gives none (absent, or an
// item that is not an address is reached first: the rest cannot be trusted).
std::string ForwardedForAddress(std::string_view values, const AddressList& proxies);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_PROXY_HEADER_H_
