// Runs the rlogin header reader and the telnet start on arbitrary bytes: the
// first byte chooses the reader and the size of the pieces. The rlogin reader
// must give the same answer whatever it is shown after a complete header and
// never take more than it was given; the telnet start must stay within its
// bounds and give the same result fed whole or in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/rlogin.h"

using namespace quenderby;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t piece = 1 + data[0] % 16;

  RloginHeader header;
  size_t consumed = 0;
  const GreetingState state = ParseRloginHeader(bytes, header, consumed);
  if (state == GreetingState::kDone) {
    Check(consumed <= bytes.size());
    Check(header.client_user.size() <= kGreetingFieldMax);
    Check(header.server_user.size() <= kGreetingFieldMax);
    Check(header.terminal_type.size() <= kGreetingFieldMax);
    RloginHeader again;
    size_t consumed_again = 0;
    Check(ParseRloginHeader(bytes.substr(0, consumed), again, consumed_again) ==
          GreetingState::kDone);
    Check(consumed_again == consumed && again.server_user == header.server_user &&
          again.speed == header.speed);
  }
  Check(CleanCallerText(header.server_user, 40).size() <= 40);

  TelnetGreeting whole;
  const std::string reply_whole = whole.Feed(bytes);
  TelnetGreeting pieces;
  std::string reply_pieces;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    reply_pieces += pieces.Feed(std::string_view(bytes).substr(at, piece));
  }
  Check(whole.State() == pieces.State());
  Check(whole.TerminalType() == pieces.TerminalType());
  Check(reply_whole == reply_pieces);
  Check(whole.TerminalType().size() <= kGreetingFieldMax);
  return 0;
}
