#include "platform/event_log.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace quenderby {

namespace {

// A system log socket of the test's own, of either kind.
class SyslogSocket {
 public:
  explicit SyslogSocket(int type) : type_(type) {
    char folder[] = "/tmp/qb-syslog-unit-XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/log";
    fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(listen(fd_, 4), 0);
    }
    setenv("QUENDERBY_SYSLOG_SOCKET", path_.c_str(), 1);
    SyslogDisconnect();
  }
  ~SyslogSocket() {
    SyslogDisconnect();
    unsetenv("QUENDERBY_SYSLOG_SOCKET");
    if (conn_ >= 0) close(conn_);
    close(fd_);
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  // The next message: a datagram, or a stream's bytes up to the NUL.
  std::string Next() {
    int from = fd_;
    if (type_ == SOCK_STREAM) {
      if (conn_ < 0) conn_ = accept(fd_, nullptr, nullptr);
      from = conn_;
    }
    std::string got;
    for (;;) {
      pollfd p{from, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return got + "<timeout>";
      char buffer[8192];
      const ssize_t n = recv(from, buffer, type_ == SOCK_STREAM ? 1 : sizeof buffer, 0);
      if (n <= 0) return got + "<closed>";
      if (type_ == SOCK_DGRAM) return std::string(buffer, static_cast<size_t>(n));
      if (buffer[0] == '\0') return got;
      got += buffer[0];
    }
  }

 private:
  int type_;
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  int conn_ = -1;
};

// The frame syslog(3) sends, on either kind of socket: priority (facility
// LOG_USER and the level), the time, the ident and pid, the text with its
// control bytes escaped; one message each, two in a row kept apart.
TEST(Syslog, LinesGoOutFramedAsTheCLibrarySendsThem) {
  SetProgramName("guessgame");
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    SCOPED_TRACE(type == SOCK_DGRAM ? "datagram" : "stream");
    SyslogSocket log(type);
    SyslogLine("a caller named Mal\x1b[2Jory", SyslogLevel::kWarning);
    SyslogLine("second line");
    const std::regex frame(R"(<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d guessgame\[(\d+)\]: (.*))");
    std::smatch m;
    const std::string first = log.Next();
    ASSERT_TRUE(std::regex_match(first, m, frame)) << first;
    EXPECT_EQ(m[1], "12");
    EXPECT_EQ(m[2], std::to_string(getpid()));
    EXPECT_EQ(m[3], "a caller named Mal\\x1B[2Jory");
    const std::string second = log.Next();
    ASSERT_TRUE(std::regex_match(second, m, frame)) << second;
    EXPECT_EQ(m[1], "14");
    EXPECT_EQ(m[3], "second line");
  }
  SetProgramName("quenderby");
}

}  // namespace

}  // namespace quenderby
