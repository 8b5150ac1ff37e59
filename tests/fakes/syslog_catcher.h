// A local system log for tests: an AF_UNIX datagram socket bound in a
// temporary folder, whose path the door is given in QUENDERBY_SYSLOG_SOCKET.
//
//   SyslogCatcher syslog;
//   o.env.push_back(syslog.Env());
//   ... run the door ...
//   std::vector<std::string> got = syslog.Messages(500);
#ifndef QUENDERBY_TESTS_FAKES_SYSLOG_CATCHER_H_
#define QUENDERBY_TESTS_FAKES_SYSLOG_CATCHER_H_

#include <string>
#include <utility>
#include <vector>

namespace quenderby {

class SyslogCatcher {
 public:
  SyslogCatcher();
  ~SyslogCatcher();
  SyslogCatcher(const SyslogCatcher&) = delete;
  SyslogCatcher& operator=(const SyslogCatcher&) = delete;

  const std::string& path() const { return path_; }
  std::pair<std::string, std::string> Env() const { return {"QUENDERBY_SYSLOG_SOCKET", path_}; }
  // Every datagram received so far, waiting up to wait_ms for the first
  // (and a moment for more after each).
  std::vector<std::string> Messages(int wait_ms);

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> got_;
};

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_SYSLOG_CATCHER_H_
