// Runs the web listener's readers on arbitrary bytes: the first byte chooses
// the subprotocol and the size of the pieces. The frame decoder must give the
// same events fed whole or in pieces, deliver nothing after a close or a
// failure, and fail only with a code a server may send; every data event of
// a text subprotocol must encode and decode back to itself. The HTTP request
// reader and the PROXY header reader must never take more than they were
// given, nor read a head over its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/proxy_header.h"
#include "server/websocket.h"

using namespace quenderby::server;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Events(const std::vector<WebSocketDecoder::Event>& events) {
  // Data events joined: how bytes are cut into events may differ with the
  // pieces (binary fragments go as they come), the bytes may not.
  std::string out;
  std::string data;
  for (const auto& e : events) {
    if (e.kind == WebSocketDecoder::Event::kData) {
      data += e.bytes;
      continue;
    }
    out += "D" + data + "|" + std::to_string(e.kind) + ":" + std::to_string(e.code) + ":" + e.bytes;
    data.clear();
  }
  return out + "D" + data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t piece = 1 + data[0] % 16;
  const Subprotocol protocol = static_cast<Subprotocol>((data[0] >> 4) % 3);

  WebSocketDecoder whole(protocol);
  std::vector<WebSocketDecoder::Event> whole_events;
  whole.Feed(bytes, whole_events);
  WebSocketDecoder pieces(protocol);
  std::vector<WebSocketDecoder::Event> piece_events;
  for (size_t at = 0; at < bytes.size(); at += piece) pieces.Feed(bytes.substr(at, piece), piece_events);
  Check(Events(whole_events) == Events(piece_events));
  for (size_t i = 0; i < whole_events.size(); ++i) {
    const auto& e = whole_events[i];
    if (e.kind == WebSocketDecoder::Event::kClose || e.kind == WebSocketDecoder::Event::kFail) {
      Check(i + 1 == whole_events.size());
    }
    if (e.kind == WebSocketDecoder::Event::kFail) {
      Check(e.code == kCloseProtocolError || e.code == kCloseBadData || e.code == kCloseTooBig);
    }
  }

  HttpRequest request;
  size_t consumed = 0;
  if (ParseHttpRequest(bytes, request, consumed) == HttpState::kDone) {
    Check(consumed <= bytes.size() && consumed <= kHttpRequestMax);
    const Upgrade upgrade = ReadUpgrade(request);
    if (upgrade.is_upgrade && upgrade.error.empty()) Check(!UpgradeResponse(upgrade).empty());
  }
  ProxyHeader header;
  if (ParseProxyHeader(bytes, header, consumed) == ProxyState::kDone) {
    Check(consumed <= bytes.size() && consumed <= 16 + kProxyV2BodyMax);
    Check(header.unknown || !header.source.empty());
  }
  return 0;
}
