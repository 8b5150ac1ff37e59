// The WebSocket protocol (RFC 6455) of the door server's web listener, on
// bytes in memory: the HTTP request that opens a connection, the handshake's
// answer, and the frames both ways. The call process feeds it what the
// browser sends and writes what it returns; nothing here touches a socket.
//
// What a web caller's connection carries:
//   - the request: "GET <any path> HTTP/1.1" with Upgrade: websocket,
//     Connection: upgrade, Sec-WebSocket-Version: 13 and a 16-byte key in
//     base64; anything else is a plain HTTP request (the page) or refused;
//   - the subprotocol: of what the client offers, "binary", else "base64",
//     else "plain" (the names web BBS terminals use); none offered means
//     binary frames without a Sec-WebSocket-Protocol answer;
//   - the door's bytes: binary frames for "binary"; text frames of their
//     base64 for "base64"; for "plain", text frames in which every byte is
//     the character of that number (U+0000 to U+00FF), so a text frame is
//     always valid UTF-8 whatever the door sends, and the bytes come back
//     exactly;
//   - the caller's bytes: masked frames, data split over any number of
//     fragments, control frames (ping, pong, close) between fragments.
// A client frame without a mask, a reserved bit or opcode, a control frame
// over 125 bytes or in fragments, a continuation with nothing to continue,
// text that is not UTF-8, or a message over kWebSocketMessageMax fails the
// connection with the close code RFC 6455 gives for it.
#ifndef QUENDERBY_SERVER_WEBSOCKET_H_
#define QUENDERBY_SERVER_WEBSOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenderby::server {

// The longest HTTP request head taken (request line and headers).
constexpr size_t kHttpRequestMax = 8192;
// The longest message (all fragments together) a caller may send.
constexpr size_t kWebSocketMessageMax = 65536;

// Close codes (RFC 6455 7.4.1).
constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseGoingAway = 1001;
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseBadData = 1007;
constexpr uint16_t kClosePolicy = 1008;
constexpr uint16_t kCloseTooBig = 1009;
constexpr uint16_t kCloseTryLater = 1013;

enum class HttpState { kNeedMore, kDone, kBad };

struct HttpRequest {
  std::string method;
  std::string target;   // the path and query as sent
  std::string version;  // "HTTP/1.1"
  // The headers in their order, names lower-cased, values without the
  // spaces around them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the one header of that (lower-case) name; empty when there
  // is none. Repeated headers are joined with ", " as HTTP allows.
  std::string Header(std::string_view name) const;
  // How many headers of that name came.
  size_t HeaderCount(std::string_view name) const;
};

// Reads an HTTP/1.x request head from the first bytes of a connection
// (everything received so far; the reader starts from the beginning each
// time). kDone sets request and consumed (the head's length, its blank line
// included); kBad for a malformed head or one over kHttpRequestMax.
HttpState ParseHttpRequest(std::string_view bytes, HttpRequest& request, size_t& consumed);

enum class Subprotocol { kBinary, kBase64, kPlain };

// The subprotocol's name as the handshake sends it ("" for binary when the
// client offered none).
const char* SubprotocolName(Subprotocol protocol);

struct Upgrade {
  bool is_upgrade = false;  // the request asks for a WebSocket at all
  std::string error;        // why the upgrade cannot be made (empty: it can)
  std::string key;          // Sec-WebSocket-Key
  bool protocol_named = false;  // a subprotocol goes in the answer
  Subprotocol protocol = Subprotocol::kBinary;
};

// What the request asks: a plain HTTP request (is_upgrade false), a
// WebSocket upgrade that can be made, or one that cannot (error says why:
// the method, the version, a key that is not 16 bytes in base64, a
// subprotocol list naming none of ours).
Upgrade ReadUpgrade(const HttpRequest& request);

// The value of Sec-WebSocket-Accept for a key.
std::string WebSocketAccept(std::string_view key);

// The 101 answer that completes the handshake.
std::string UpgradeResponse(const Upgrade& upgrade);

// A plain HTTP answer (the page, an error): status line, Content-Type,
// Content-Length, Connection: close, the extra header lines given (each
// "Name: value"), the body; with_body false leaves the body out (HEAD).
std::string HttpResponse(int status, std::string_view reason, std::string_view content_type,
                         std::string_view body, const std::vector<std::string>& extra = {},
                         bool with_body = true);

// True when an Origin header's value names the same host (and port) as the
// Host header: a page the server itself served. Scheme http or https.
bool OriginMatchesHost(std::string_view origin, std::string_view host);

// Frame opcodes.
constexpr uint8_t kOpContinuation = 0x0;
constexpr uint8_t kOpText = 0x1;
constexpr uint8_t kOpBinary = 0x2;
constexpr uint8_t kOpClose = 0x8;
constexpr uint8_t kOpPing = 0x9;
constexpr uint8_t kOpPong = 0xA;

// One frame from the server: FIN set, no mask (servers never mask).
std::string EncodeFrame(uint8_t opcode, std::string_view payload);
// A close frame with its code and reason (the reason cut to fit 125 bytes).
std::string EncodeClose(uint16_t code, std::string_view reason);
// The door's bytes as the subprotocol carries them: one data frame.
std::string EncodeData(Subprotocol protocol, std::string_view bytes);

// The caller's frames, fed as they arrive in any pieces.
class WebSocketDecoder {
 public:
  explicit WebSocketDecoder(Subprotocol protocol) : protocol_(protocol) {}

  struct Event {
    enum Kind { kData, kPing, kPong, kClose, kFail } kind;
    std::string bytes;  // kData: the caller's bytes; kPing/kPong: payload; reasons
    uint16_t code = 0;  // kClose: the caller's code (1005 when none); kFail: ours to send
  };

  // Decodes what it can of bytes (with what was held from before) and
  // appends the events. After a kClose or a kFail it takes nothing more.
  void Feed(std::string_view bytes, std::vector<Event>& events);

  bool Ended() const { return ended_; }

 private:
  void Fail(std::vector<Event>& events, uint16_t code, std::string reason);
  void Message(std::vector<Event>& events);

  Subprotocol protocol_;
  std::string pending_;  // bytes of a frame not yet whole
  std::string message_;  // the fragments of a data message so far
  uint8_t message_opcode_ = 0;
  bool in_message_ = false;
  bool ended_ = false;
};

// Helpers the codec is built on, for the tests and the page's server.
std::string Base64Encode(std::string_view bytes);
// False for anything that is not base64 (padding in the right place only;
// spaces and line ends are not taken).
bool Base64Decode(std::string_view text, std::string& out);
// The 20-byte SHA-1 digest.
std::string Sha1(std::string_view bytes);
bool ValidUtf8(std::string_view text);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_WEBSOCKET_H_
