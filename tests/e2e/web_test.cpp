// The door server's web listener end to end: build/quenderby /SERVE with
// /WEBSOCKET in a temporary folder, and web callers played by
// tests/web/ws_caller.py (python3-websockets, or its own small client for
// fragments and a caller that never answers a ping): each subprotocol through
// a whole call, every close code, the page's origin, the page itself, and
// the real address a named proxy gives.
//
// Run as root (as CI does), every server is given /USER:nobody and its
// folder is handed to nobody.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/door_process.h"
#include "tests/fakes/tmux_session.h"
#include "tests/fakes/web_server.h"

namespace quenderby {

namespace {

std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

// What the caller script printed.
struct WebResult {
  int exit_code = -1;
  std::string protocol;
  std::string close;  // "1000 " / "1013 all nodes are busy, try again later"; empty: none
  std::string data_hex;
  std::string out;
  bool Saw(const std::string& bytes) const { return Contains(data_hex, Hex(bytes)); }
};

class WebServed : public ::testing::Test {
 protected:
  void SetUp() override { WriteData(dir_, "Welcome to the grotto\r\n"); }

  // Web callers are guests unless logins is set; their login has a test of
  // its own.
  void Serve(std::vector<std::string> args, bool logins = false) {
    if (!logins) args.push_back("/GUESTS");
    std::string why;
    ASSERT_TRUE(server_.Start(dir_, args, why)) << why;
    port_ = server_.port();
    web_port_ = server_.web_port();
  }

  std::string Url(const std::string& path = "/") const {
    return "ws://127.0.0.1:" + std::to_string(web_port_) + path;
  }

  WebResult Call(std::vector<std::string> args) {
    args.insert(args.begin(), "ws_caller.py");
    const DoorResult r = RunWebScript(scratch_, args);
    WebResult w;
    w.exit_code = r.exit_code;
    w.out = r.out + r.err;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t end = r.out.find('\n', at);
      if (end == std::string::npos) end = r.out.size();
      const std::string line = r.out.substr(at, end - at);
      at = end + 1;
      if (line.rfind("protocol ", 0) == 0) w.protocol = line.substr(9);
      if (line.rfind("close ", 0) == 0) w.close = line.substr(6);
      if (line.rfind("data ", 0) == 0) w.data_hex = line.substr(5);
    }
    return w;
  }

  // The steps of a whole call of the answer door: the charset probe
  // answered as a code page 437 terminal (a guest: no name), the question,
// the key.
  static std::vector<std::string> WholeCall() {
    return {"expect=\\x1b[6n", "send=\\x1b[1;4R", "expect=Ask",      "send=Why?\\r",    "expect=Bye",  "send= ",
            "wait_close"};
  }

  std::string Log() const { return server_.Log(); }
  bool WaitForLog(const std::string& text, int timeout_ms = 20000) {
    return server_.WaitForLog(text, timeout_ms);
  }

  TempDir dir_;
  TempDir scratch_;
  WebServer server_;
  int port_ = 0;
  int web_port_ = 0;
};

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(WebServed, EachSubprotocolPlaysAWholeCallAndClosesWith1000) {
  Serve({});
  const struct {
    const char* offered;
    const char* chosen;
  } cases[] = {{"plain,base64,binary", "binary"}, {"plain,base64", "base64"}, {"plain", "plain"}};
  for (const auto& c : cases) {
    const WebResult r =
        Call(Join({"--protocols=" + std::string(c.offered), Url("/any/path?x=1")}, WholeCall()));
    EXPECT_EQ(r.exit_code, 0) << c.offered << "\n" << r.out;
    EXPECT_EQ(r.protocol, c.chosen);
    EXPECT_EQ(r.close, "1000 ") << c.offered;
    // The door's telnet inside (its offer of character mode), the splash,
    // the answer.
    EXPECT_TRUE(r.Saw(Bytes({255, 251, 1, 255, 251, 3}))) << c.offered;
    EXPECT_TRUE(r.Saw("Welcome to the grotto")) << c.offered;
    EXPECT_TRUE(r.Saw("The one answer")) << c.offered;
  }
  const std::string log = Log();
  for (const char* p : {"subprotocol binary", "subprotocol base64", "subprotocol plain"}) {
    EXPECT_TRUE(Contains(log, p)) << log;
  }
  EXPECT_TRUE(Contains(log, "path /any/path?x=1")) << log;
}

// A web caller logs in as a telnet caller does: an account made from the
// page, then used again; the password shown as stars only.
TEST_F(WebServed, AWebCallerMakesAnAccountAndLogsInWithIt) {
  Serve({}, true);
  const WebResult made = Call({Url(), "expect=Name: ", "send=new\\r", "expect=account: ",
                               "send=Web Wren\\r", "expect=characters): ", "send=wren-pass-1\\r",
                               "expect=again: ", "send=wren-pass-1\\r", "expect=\\x1b[6n",
                               "send=\\x1b[1;4R", "expect=Ask", "send=Why?\\r", "expect=Bye",
                               "send= ", "wait_close"});
  EXPECT_EQ(made.close, "1000 ") << made.out;
  EXPECT_FALSE(made.Saw("wren-pass-1")) << made.data_hex;
  EXPECT_TRUE(made.Saw("***********")) << made.data_hex;
  const WebResult again = Call({Url(), "expect=Name: ", "send=web wren\\r", "expect=Password: ",
                                "send=wren-pass-1\\r", "expect=\\x1b[6n", "send=\\x1b[1;4R",
                                "expect=Ask", "close"});
  EXPECT_TRUE(again.Saw("Ask")) << again.out;
  EXPECT_TRUE(WaitForLog("made the account Web Wren")) << Log();
  EXPECT_TRUE(WaitForLog("logged in as Web Wren")) << Log();
  EXPECT_EQ(CountOf(Log(), "caller's identity: account:web wren"), 2u) << Log();
}

TEST_F(WebServed, FragmentedMaskedFramesWithPingsBetweenReachTheDoor) {
  // Every key one byte a fragment, a ping after each, in each text
  // subprotocol and in binary; FFh typed as a telnet client types it.
  dir_.Write("splash.ans", "S\r\n");
  Serve({});
  for (const char* protocol : {"binary", "base64", "plain"}) {
    const WebResult r = Call({"--client=raw", "--protocols=" + std::string(protocol), Url(),
                              "expect=\\x1b[6n", "sendfrag=\\x1b[1;4R",
                              "expect=Ask", "sendfrag=Why?\\r",
                              "expect=Bye", "send= ", "wait_close"});
    EXPECT_EQ(r.exit_code, 0) << protocol << "\n" << r.out;
    EXPECT_EQ(r.close, "1000 ") << protocol;
    EXPECT_TRUE(r.Saw("Why?")) << protocol << " " << r.data_hex;
    EXPECT_TRUE(r.Saw("The one answer")) << protocol;
  }
}

TEST_F(WebServed, SilentCallerIsClosedAfterThePingGoesUnanswered) {
  Serve({"/WEBPING:1"});
  const WebResult r = Call({"--client=raw", Url(), "expect=\\x1b[6n", "silent"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.close, "1001 no answer to ping");
  EXPECT_TRUE(Contains(r.out, "pings 1\n")) << r.out;
  EXPECT_TRUE(WaitForLog("no answer to a ping in 1 s: closed")) << Log();
  EXPECT_TRUE(WaitForLog("end of the connection from 127.0.0.1:")) << Log();
  // A caller that answers is never closed: it waits through several pings.
  const WebResult alive = Call({"--client=raw", Url(), "expect=\\x1b[6n", "send=\\x1b[1;4R",
                                "expect=Ask", "pause=4"});
  EXPECT_EQ(alive.exit_code, 0) << alive.out;
  EXPECT_EQ(alive.close, "") << alive.out;
}

// A web caller that holds its call at the question until it is ended.
void HoldACall(DoorProcess& caller, const TempDir& scratch, const std::string& url,
               const std::string& source = "127.0.0.1") {
  caller.Start(scratch, WebScript({"ws_caller.py", "--client=raw", "--source=" + source, url,
                                   "expect=\\x1b[6n", "send=\\x1b[1;4R", "expect=Ask",
                                   "expect=never comes"},
                                  60000));
}

TEST_F(WebServed, BusyNodesCloseWith1013AndTheReason) {
  Serve({"/SERVENODES:1-1"});
  DoorProcess holder;
  HoldACall(holder, scratch_, Url());
  ASSERT_TRUE(WaitForLog("caller's charset")) << Log();
  const WebResult busy = Call({Url(), "wait_close"});
  EXPECT_EQ(busy.close, "1013 all nodes are busy, try again later") << busy.out;
  holder.Signal(SIGTERM);
}

TEST_F(WebServed, AnAddressOverItsLimitClosesWith1013AndTheReason) {
  Serve({"/MAXPERIP:1"});
  DoorProcess holder;
  HoldACall(holder, scratch_, Url());
  ASSERT_TRUE(WaitForLog("caller's charset")) << Log();
  const WebResult over = Call({Url(), "wait_close"});
  EXPECT_EQ(over.close, "1013 too many calls from your address, try again later") << over.out;
  EXPECT_TRUE(WaitForLog("already 1 call(s) from that address")) << Log();
  holder.Signal(SIGTERM);
}

TEST_F(WebServed, ShutdownClosesWith1001AfterTheDoorsLastBytes) {
  Serve({"/GRACE:1"});
  DoorProcess caller;
  caller.Start(scratch_, WebScript({"ws_caller.py", Url(), "expect=\\x1b[6n", "send=\\x1b[1;4R",
                                    "expect=Ask", "wait_close"},
                                   60000));
  ASSERT_TRUE(WaitForLog("caller's charset")) << Log();
  server_.Signal(SIGTERM);
  const DoorResult r = caller.Wait(30000);
  EXPECT_TRUE(Contains(r.out, "close 1001 the server is shutting down")) << r.out << r.err;
  EXPECT_TRUE(WaitForLog("stopped")) << Log();
}

TEST_F(WebServed, PagesOfOtherOriginsAreRefusedWith1008) {
  Serve({});
  const std::string host = "127.0.0.1:" + std::to_string(web_port_);
  // The server's own page: taken. Another site's: refused.
  const WebResult own = Call({"--origin=http://" + host, Url(), "expect=\\x1b[6n", "close"});
  EXPECT_EQ(own.close, "1000 ") << own.out;
  const WebResult other = Call({"--origin=https://evil.example", Url(), "wait_close"});
  EXPECT_EQ(other.close, "1008 this page may not open calls here") << other.out;
  EXPECT_TRUE(WaitForLog("the page https://evil.example is not allowed")) << Log();
}

TEST_F(WebServed, NamedOriginsAreTheOnlyOnesTaken) {
  Serve({"/WEBORIGINS:https://bbs.example.org,http://play.example.org:8080"});
  const WebResult named =
      Call({"--origin=https://bbs.example.org", Url(), "expect=\\x1b[6n", "close"});
  EXPECT_EQ(named.close, "1000 ") << named.out;
  const WebResult port = Call({"--origin=http://play.example.org:8081", Url(), "wait_close"});
  EXPECT_EQ(port.close, "1008 this page may not open calls here") << port.out;
  const WebResult own =
      Call({"--origin=http://127.0.0.1:" + std::to_string(web_port_), Url(), "wait_close"});
  EXPECT_EQ(own.close, "1008 this page may not open calls here") << own.out;
}

// The HTTP answer to one request on the web port.
std::string HttpGet(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  SendAll(fd, request);
  std::string wire;
  ReadUntil(fd, wire, nullptr, 10000);
  close(fd);
  return wire;
}

TEST_F(WebServed, ThePageAndItsScriptsAreServedAndNothingElse) {
  Serve({});
  const std::string page = HttpGet(web_port_, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.substr(0, 200);
  EXPECT_TRUE(Contains(page, "Content-Type: text/html; charset=utf-8")) << page.substr(0, 300);
  EXPECT_TRUE(Contains(page, "<script src=\"xterm.js\"></script>"));
  const std::string script = HttpGet(web_port_, "GET /xterm.js HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(Contains(script, "Content-Type: text/javascript")) << script.substr(0, 300);
  EXPECT_GT(script.size(), 200000u);
  const std::string head = HttpGet(web_port_, "HEAD /play.js HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(head.find("\r\n\r\n") + 4, head.size()) << "HEAD has no body";
  EXPECT_EQ(HttpGet(web_port_, "GET /../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(HttpGet(web_port_, "POST / HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 405", 0), 0u);
  EXPECT_EQ(HttpGet(web_port_, "\x16\x03\x01 not http\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  // An upgrade that cannot be made says why.
  const std::string bad = HttpGet(web_port_,
                                  "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: "
                                  "Upgrade\r\nSec-WebSocket-Version: 8\r\n\r\n");
  EXPECT_EQ(bad.rfind("HTTP/1.1 400", 0), 0u) << bad;
  EXPECT_TRUE(Contains(bad, "Sec-WebSocket-Version is not 13")) << bad;
}

TEST_F(WebServed, RealAddressOnlyFromANamedProxy) {
  Serve({"/REALIPFROM:127.0.0.1"});
  // X-Forwarded-For from the named proxy: the rightmost address not a proxy.
  const WebResult forwarded = Call({"--header=X-Forwarded-For:6.6.6.6, 203.0.113.7", Url(),
                                    "expect=\\x1b[6n", "close"});
  EXPECT_EQ(forwarded.close, "1000 ") << forwarded.out;
  EXPECT_TRUE(WaitForLog("is 203.0.113.7's, as the proxy says")) << Log();
  EXPECT_TRUE(WaitForLog("web: 203.0.113.7:0 (X-Forwarded-For from 127.0.0.1): WebSocket")) << Log();
  // A PROXY header from the named proxy.
  const WebResult proxied = Call({"--client=raw", "--proxy=PROXY TCP4 198.51.100.9 127.0.0.1 4242 80",
                                  Url(), "expect=\\x1b[6n", "close"});
  EXPECT_EQ(proxied.close, "1000 ") << proxied.out;
  EXPECT_TRUE(WaitForLog("web: 198.51.100.9:4242 (PROXY header from 127.0.0.1): WebSocket")) << Log();
  EXPECT_TRUE(WaitForLog("on node 1: Guest 1")) << Log();
  EXPECT_TRUE(Contains(Log(), "call from 198.51.100.9:4242 on node")) << Log();
}

TEST_F(WebServed, ForgedForwardedForFromAnUnnamedAddressIsIgnored) {
  Serve({});
  const WebResult r =
      Call({"--header=X-Forwarded-For:203.0.113.7", Url(), "expect=\\x1b[6n", "close"});
  EXPECT_EQ(r.close, "1000 ") << r.out;
  EXPECT_TRUE(WaitForLog("sent X-Forwarded-For: 203.0.113.7, ignored")) << Log();
  EXPECT_FALSE(Contains(Log(), "as the proxy says")) << Log();
  EXPECT_TRUE(Contains(Log(), "web: 127.0.0.1:")) << Log();
}


// nginx in front of the web listener, as docs/nginx-websocket.conf sets it
// up (without TLS, which changes nothing the server sees): an http block
// that passes X-Forwarded-For, and a stream block with the PROXY protocol.
// Callers come from 127.0.0.2 and 127.0.0.3, nginx from 127.0.0.1.
class BehindNginx : public WebServed {
 protected:
  void TearDown() override {
    if (nginx_.pid() > 0 && !nginx_.Ended()) {
      nginx_.Signal(SIGTERM);
      nginx_.Wait(10000);
    }
  }

  void StartNginx() {
    http_port_ = FreeLoopbackPort();
    stream_port_ = FreeLoopbackPort();
    const std::string backend = "127.0.0.1:" + std::to_string(web_port_);
    ShellOutput("mkdir -p " + ShellQuoted(nginx_dir_.File("logs")) + " " +
                ShellQuoted(nginx_dir_.File("temp")));
    nginx_dir_.Write(
        "nginx.conf",
        "load_module /usr/lib/nginx/modules/ngx_stream_module.so;\n"
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "pid " + nginx_dir_.File("nginx.pid") + ";\n"
        "error_log " + nginx_dir_.File("logs/error.log") + " info;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  access_log off;\n"
        "  client_body_temp_path " + nginx_dir_.File("temp") + ";\n"
        "  proxy_temp_path " + nginx_dir_.File("temp") + ";\n"
        "  fastcgi_temp_path " + nginx_dir_.File("temp") + ";\n"
        "  uwsgi_temp_path " + nginx_dir_.File("temp") + ";\n"
        "  scgi_temp_path " + nginx_dir_.File("temp") + ";\n"
        "  server {\n"
        "    listen 127.0.0.1:" + std::to_string(http_port_) + ";\n"
        "    location / {\n"
        "      proxy_pass http://" + backend + ";\n"
        "      proxy_http_version 1.1;\n"
        "      proxy_set_header Upgrade $http_upgrade;\n"
        "      proxy_set_header Connection \"upgrade\";\n"
        "      proxy_set_header Host $host;\n"
        "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
        "      proxy_read_timeout 1h;\n"
        "    }\n"
        "  }\n"
        "}\n"
        "stream {\n"
        "  server {\n"
        "    listen 127.0.0.1:" + std::to_string(stream_port_) + ";\n"
        "    proxy_pass " + backend + ";\n"
        "    proxy_protocol on;\n"
        "  }\n"
        "}\n");
    DoorOptions o;
    o.binary = "/usr/sbin/nginx";
    o.args = {"-p", nginx_dir_.path(), "-e", nginx_dir_.File("logs/error.log"), "-c",
              nginx_dir_.File("nginx.conf")};
    o.stdin_null = true;
    o.timeout_ms = 120000;
    nginx_.Start(nginx_dir_, o);
    ASSERT_TRUE(WaitUntil([&] { return LoopbackListening(http_port_) && LoopbackListening(stream_port_); },
                          10000))
        << nginx_.Wait(100).err << ShellOutput("cat " + ShellQuoted(nginx_dir_.File("logs/error.log")));
  }

  std::string Through(int port) const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

  TempDir nginx_dir_;
  DoorProcess nginx_;
  int http_port_ = 0;
  int stream_port_ = 0;
};

TEST_F(BehindNginx, XForwardedForAndTheProxyProtocolGiveTheRealAddress) {
  Serve({"/REALIPFROM:127.0.0.1", "/MAXPERIP:1"});
  StartNginx();
  // Through the http block: the caller's own forged entry stands left of
  // the address nginx saw, and is passed over.
  const WebResult http = Call({"--source=127.0.0.2", "--header=X-Forwarded-For:6.6.6.6",
                               Through(http_port_), "expect=\\x1b[6n", "close"});
  EXPECT_EQ(http.close, "1000 ") << http.out;
  EXPECT_TRUE(WaitForLog("web: 127.0.0.2:0 (X-Forwarded-For from 127.0.0.1): WebSocket")) << Log();
  // Through the stream block: the PROXY header names the caller and its port.
  const WebResult stream = Call({"--source=127.0.0.3", Through(stream_port_), "expect=\\x1b[6n", "close"});
  EXPECT_EQ(stream.close, "1000 ") << stream.out;
  EXPECT_TRUE(WaitForLog("(PROXY header from 127.0.0.1): WebSocket")) << Log();
  EXPECT_TRUE(Contains(Log(), "web: 127.0.0.3:")) << Log();
  EXPECT_TRUE(Contains(Log(), "call from 127.0.0.3:")) << Log();

  // /MAXPERIP:1 counts the real callers, not nginx: two callers at once
  // from two hosts are both taken, a second from one of them is not.
  DoorProcess first;
  HoldACall(first, scratch_, Through(stream_port_), "127.0.0.2");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Log(), "caller's charset") >= 3; }, 20000)) << Log();
  const WebResult other = Call({"--source=127.0.0.3", Through(http_port_), "expect=\\x1b[6n", "close"});
  EXPECT_EQ(other.close, "1000 ") << other.out;
  const WebResult again = Call({"--source=127.0.0.2", Through(http_port_), "wait_close"});
  EXPECT_EQ(again.close, "1013 too many calls from your address, try again later") << again.out;
  first.Signal(SIGTERM);
}

TEST_F(BehindNginx, HeadersFromAnAddressNoProxyAreIgnored) {
  Serve({"/REALIPFROM:127.0.0.1"});
  // Straight from 127.0.0.2, not through nginx: its X-Forwarded-For is no
  // proxy's word, and a PROXY line from it is no HTTP request.
  const WebResult forged = Call({"--source=127.0.0.2", "--header=X-Forwarded-For:203.0.113.7",
                                 Url(), "expect=\\x1b[6n", "close"});
  EXPECT_EQ(forged.close, "1000 ") << forged.out;
  EXPECT_TRUE(WaitForLog("web: 127.0.0.2:")) << Log();
  EXPECT_TRUE(Contains(Log(), "sent X-Forwarded-For: 203.0.113.7, ignored")) << Log();
  const WebResult proxy = Call({"--client=raw", "--source=127.0.0.2",
                                "--proxy=PROXY TCP4 203.0.113.7 127.0.0.1 1 2", Url(), "close"});
  EXPECT_EQ(proxy.exit_code, 2) << proxy.out;
  EXPECT_TRUE(Contains(proxy.out, "refused HTTP/1.1 400 Bad Request")) << proxy.out;
  EXPECT_FALSE(Contains(Log(), "203.0.113.7:")) << Log();
}

}  // namespace

}  // namespace quenderby
