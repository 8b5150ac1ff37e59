#include "platform/tcp_connect.h"

#include <gtest/gtest.h>

#include <string>

namespace quenderby {

namespace {

// The forms /CONNECT takes, and what is refused before anything connects.
TEST(TcpTarget, ParsesTheFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    int port;
  };
  const Case cases[] = {
      {"2323", true, "127.0.0.1", 2323},
      {":2323", true, "127.0.0.1", 2323},
      {"10.0.0.5:23", true, "10.0.0.5", 23},
      {"[::1]:2323", true, "::1", 2323},
      {"::1:2323", true, "::1", 2323},  // the port after the last colon
      {"localhost:23", false, "", 0},   // no name is looked up
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:0", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:+23", false, "", 0},
      {"127.0.0.1:23 ", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TcpTarget target;
    std::string error;
    EXPECT_EQ(ParseTcpTarget(c.text, target, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(target.address, c.address);
      EXPECT_EQ(target.port, c.port);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace

}  // namespace quenderby
