// The comm front: the kit's only way to the remote side. It owns the one
// port object of the call, creates it for the comm type (a FossilPort for 1,
// serial; a TelnetPort for 2), and forwards to the port's operations. With no
// port, every operation does nothing and answers false.
#ifndef QUENDERBY_COMM_COMM_FRONT_H_
#define QUENDERBY_COMM_COMM_FRONT_H_

#include <cstdint>

#include "comm/comm_port.h"
#include "platform/str255.h"

void CommSelect(int32_t comm_type);
void CommKeepDriver(bool flag);
void CommOpen(int32_t port_number);
bool CommCharReady();
bool CommCarrier();
uint8_t CommReadChar();
// Delivers every byte of the text while the carrier is up.
void CommSendString(Str255 text);
// The same for a run of bytes of any length (a displayed file's translated
// blocks, sent in large pieces rather than one system call per block).
void CommSendBytes(const uint8_t* bytes, int32_t count);
void CommClose();

// For tests and the start-up message of a failed open: the current port, or
// nullptr.
CommPort* CommCurrentPort();
// Tests put a port of their own in place (the front takes ownership).
void CommSetPortForTesting(CommPort* port);

#endif  // QUENDERBY_COMM_COMM_FRONT_H_
