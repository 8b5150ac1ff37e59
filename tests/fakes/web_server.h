// The door server with its web listener for the end-to-end tests, and the
// Python callers of tests/web/ that play its web callers.
//
//   WebServer server;
//   server.Start(dir, {"/HOSTDOORS:" + dir.File("doors.conf")});  // telnet + web ports
//   DoorResult r = RunWebScript(scratch, {"ws_caller.py", server.WebUrl("/"), "wait_close"});
//
// Run as root (as CI does), the server is given /USER:nobody and its folder
// is handed to nobody.
#ifndef QUENDERBY_TESTS_FAKES_WEB_SERVER_H_
#define QUENDERBY_TESTS_FAKES_WEB_SERVER_H_

#include <string>
#include <vector>

#include "tests/fakes/door_process.h"

namespace quenderby {

class WebServer {
 public:
  ~WebServer();
  // Starts build/quenderby /SERVE:127.0.0.1:<port> /WEBSOCKET:127.0.0.1:<web
  // port> with args in dir, and waits for its first log line. False (with
  // what it said) when it does not come.
  bool Start(const TempDir& dir, std::vector<std::string> args, std::string& why);
  void Signal(int sig) { process_.Signal(sig); }
  bool Ended() { return process_.Ended(); }

  int port() const { return port_; }
  int web_port() const { return web_port_; }
  std::string WebUrl(const std::string& path, const std::string& scheme = "ws") const;

  std::string Log() const;
  bool WaitForLog(const std::string& text, int timeout_ms = 20000) const;

 private:
  const TempDir* dir_ = nullptr;
  DoorProcess process_;
  int port_ = 0;
  int web_port_ = 0;
};

// The options that run tests/web/<script> (the first of args) with Debian's
// python3, whose python3-websockets and python3-selenium the tests use.
DoorOptions WebScript(std::vector<std::string> args, int timeout_ms = 90000);
DoorResult RunWebScript(const TempDir& dir, std::vector<std::string> args, int timeout_ms = 90000);

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_WEB_SERVER_H_
