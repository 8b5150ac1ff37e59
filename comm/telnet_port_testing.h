// Test hooks of TelnetPort. The stall limit is how long a caller may take no
// output before the port counts the carrier as gone (60 seconds); tests of
// that rule shorten it. 0 or less restores the default.
#ifndef QUENDERBY_COMM_TELNET_PORT_TESTING_H_
#define QUENDERBY_COMM_TELNET_PORT_TESTING_H_

namespace quenderby {

void SetTelnetStallLimitForTesting(int ms);

}  // namespace quenderby

#endif  // QUENDERBY_COMM_TELNET_PORT_TESTING_H_
