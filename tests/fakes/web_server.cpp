/*
 * Runs the door server as a child process on two loopback ports and follows its progress by
 * polling its log file. Start has to come before WebUrl and Log, which use the ports and folder it
 * stores. The TempDir must outlive the WebServer, which keeps only its address.
 */
#include "tests/fakes/web_server.h"

#include <signal.h>
#include <unistd.h>

#include "tests/fakes/caller_wire.h"
#include "tests/fakes/tmux_session.h"

namespace quenderby {

WebServer::~WebServer() {
  if (process_.pid() > 0 && !process_.Ended()) {
    process_.Signal(SIGTERM);
    process_.Signal(SIGTERM);  // the second ends the calls at once
    process_.Wait(15000);
  }
}

bool WebServer::Start(const TempDir& dir, std::vector<std::string> args, std::string& why) {
  dir_ = &dir;
  port_ = FreeLoopbackPort();
  web_port_ = FreeLoopbackPort();
  args.insert(args.begin(), "/SERVE:127.0.0.1:" + std::to_string(port_));
  // Inserted second, giving /SERVE, /WEBSOCKET, then the caller's args.
  args.insert(args.begin() + 1, "/WEBSOCKET:127.0.0.1:" + std::to_string(web_port_));
  if (geteuid() == 0) {
    args.push_back("/USER:nobody");
    ShellOutput("chown -R nobody " + ShellQuoted(dir.path()));
  }
  DoorOptions o;
  o.args = args;
  o.stdin_null = true;
  o.timeout_ms = 180000;
  process_.Start(dir, o);
  if (WaitForLog("serving on")) return true;
  why = Log() + process_.Wait(100).err;
  return false;
}

std::string WebServer::WebUrl(const std::string& path, const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(web_port_) + path;
}

std::string WebServer::Log() const {
  // Empty until the log file exists, so a wait begun early simply polls again.
  return dir_ != nullptr && dir_->Exists("quenderby.log") ? dir_->Read("quenderby.log") : "";
}

bool WebServer::WaitForLog(const std::string& text, int timeout_ms) const {
  return WaitUntil([&] { return Contains(Log(), text); }, timeout_ms);
}

DoorOptions WebScript(std::vector<std::string> args, int timeout_ms) {
  DoorOptions o;
  o.binary = "/usr/bin/python3";
  // args must not be empty: its first entry, such as ws_caller.py, becomes a full path under
  // tests/web.
  args[0] = SourceDir() + "/tests/web/" + args[0];
  o.args = args;
  o.stdin_null = true;
  o.timeout_ms = timeout_ms;
  return o;
}

DoorResult RunWebScript(const TempDir& dir, std::vector<std::string> args, int timeout_ms) {
  return RunDoor(dir, WebScript(std::move(args), timeout_ms));
}

}  // namespace quenderby
