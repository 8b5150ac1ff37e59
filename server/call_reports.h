// What a call's process tells the listening process while the caller is in
// the greeting and login stage, on the control socket the caller's socket
// came on (a SOCK_SEQPACKET pair: one message a packet). The listener keeps
// the pace of password tries for every call at once (floods.h) and logs the
// refusals; the call's process does the hashing and the talking.
//
//   call -> listener              listener -> call
//   try <name>     may a try begin?  wait <ms>: after that wait; banned: the
//                                    address is banned
//   failed <name>  the try failed
//   passed <name>  the try succeeded
//   made <name>    an account was made
//   refused <why>  the call was refused (a link's check): logged, and
//                  counted as a failed login of its address
//
// The call leaves the login stage when it closes the socket, as its door
// starts (the hand-over's own messages share the socket).
// Names are in lower case, at most 64 bytes; the listener knows the
// address itself and believes nothing else a call says of it.
#ifndef QUENDERBY_SERVER_CALL_REPORTS_H_
#define QUENDERBY_SERVER_CALL_REPORTS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quenderby::server {

enum class TryOutcome { kFailed, kSucceeded, kMade };

// The call's side; every function is a no-op (Ask: no wait) when control is
// -1 (a login without a listener).
class CallReports {
 public:
  explicit CallReports(int control) : control_(control) {}
  // The wait before a try for name, in ms; -1 when the address is banned
  // or the listener gave no answer in time.
  int64_t Ask(const std::string& name);
  void Tell(const std::string& name, TryOutcome outcome);
  void Refused(const std::string& why);

 private:
  bool Send(const std::string& message);
  int control_;
};

// The listener's side: one message read apart. False for a message that is
// none of the above.
struct CallReport {
  std::string kind;  // "try", "failed", "passed", "made" or "refused"
  std::string text;
};
bool ParseCallReport(std::string_view message, CallReport& report);

}  // namespace quenderby::server

#endif  // QUENDERBY_SERVER_CALL_REPORTS_H_
