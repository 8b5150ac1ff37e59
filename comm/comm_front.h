// The comm front: the kit's only way to the remote side. It owns the one
// port object of the call, creates it for the comm type (a FossilPort for 1,
// serial; a TelnetPort for 2), and forwards to the port's operations. With no
// port, every operation does nothing and answers false.
#ifndef QUENDERBY_COMM_COMM_FRONT_H_
#define QUENDERBY_COMM_COMM_FRONT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/comm_port.h"
#include "quenderby/str255.h"

namespace quenderby {

void CommSelect(int32_t comm_type);
void CommKeepDriver(bool flag);
void CommOpen(int32_t port_number);
// After CommOpen: true when the port can carry the call. A serial port that
// could not be opened, or shows no carrier, is named with the reason in one
// line on standard error ("COM1 (/dev/ttyS0): No such file or directory");
// a telnet port's handle that is not open has been reported by the port.
// Either way the event is logged and noted as the end cause.
bool CommCallUp();
// The caller's keys, decoded from what the port receives (console's key
// decoder with the port's options): a terminal's key sequences arrive as 0
// and a PC scan code, like the local keyboard's extended keys; a valid UTF-8
// sequence as its character's code page 437 byte (nothing when it has none);
// for a code page 437 caller every other byte as it stands, for a UTF-8
// caller nothing of a broken sequence. CommCharReady is true while a decoded
// key waits; CommReadChar takes it (waiting for one while the carrier is up;
// 255 without a port or a carrier).
bool CommCharReady();
bool CommCarrier();
uint8_t CommReadChar();
// While the bytes of a cut-off key sequence (a lone ESC) are held, asks the
// next wait to end when they fall due, so the Esc key is not slept on.
// CommCharReady asks the same; the key loop calls this before its second
// wait of a pass.
void CommWakeForHeldKeys();
// The caller's terminal is UTF-8 (or not, the default): output bytes 80h to
// FFh go out as the UTF-8 of their code page 437 glyphs, and typed UTF-8 is
// decoded. CommClose puts it back to code page 437.
void CommSetUtf8Caller(bool utf8);
bool CommUtf8Caller();
// A position the caller's terminal reported (ESC [ row ; col R).
struct CursorPosition {
  int row = 0;
  int col = 0;
};
// The most of the caller's other bytes a wait for cursor reports keeps as
// keys: far more than a person types in the wait, and a bound for a caller
// who answers with a flood.
constexpr size_t kCursorWaitKeptBytes = 4096;
// Waits for up to wanted cursor position reports from the caller's
// terminal, stored in found in their order; returns how many came. The wait
// ends at timeout_ms whatever arrives (also during a flood), and earlier on
// a lost carrier; every byte is looked at once, and the signal flags are
// acted on while bytes keep coming as while none come. What else arrives
// meanwhile stays, in order, as the caller's keys, up to
// kCursorWaitKeptBytes; beyond that it is dropped.
int CommAwaitCursorReports(int timeout_ms, int wanted, CursorPosition* found);
// Delivers every byte of the text while the carrier is up (converted for a
// UTF-8 caller, see CommSetUtf8Caller). A piece that the
// line does not take within all its attempts (the caller is not reading)
// counts as the loss of the carrier: it is logged, CommCarrier and
// CommCharReady answer false from then on, and nothing more is sent.
void CommSendString(Str255 text);
// On a telnet socket what is sent is gathered and goes out in one send
// before the door next waits or sleeps (the time slice's flush hook), when
// 16 KiB have gathered, before the port's own telnet commands, and at
// CommClose: a screen update is one send, not one per text. A serial port
// sends at once (it has no packets to save).
void CommFlush();
// The same for a run of bytes of any length (a displayed file's translated
// blocks, sent in large pieces rather than one system call per block).
void CommSendBytes(const uint8_t* bytes, int32_t count);
// Runs while a send waits for a slow caller to take more (after each wait
// that found no room, a quarter of a second at most apart): the door ends a
// call whose time is up from there. nullptr for none.
void CommSetSendWaitHook(void (*hook)());
// From now on, until the next CommSelect, sends go out only as far as the
// line takes them at once and never wait: for the last words of a call that
// ends while the caller is not taking its output.
void CommSendWithoutWaiting();
void CommClose();

// Character mode on a line the door answers itself: on a telnet socket,
// offers the door's echo and the suppression of go-ahead (IAC WILL ECHO,
// IAC WILL SGA, ahead of any other output) and consumes the client's
// answers. True when the port is a telnet socket and the offer went out;
// false, with nothing sent, on any other port.
bool CommStartCharacterMode();
// On a telnet socket, asks the client for its window size (IAC DO NAWS);
// true when asked. The reports come to the hook of CommSetWindowSizeHook.
bool CommAskWindowSize();
// On a telnet socket, asks the client for its terminal type (IAC DO TTYPE,
// then SEND once it agrees); true when asked. CommTerminalType gives the
// name the client reported (read while the kit waits for keys), empty
// until one came.
bool CommAskTerminalType();
std::string CommTerminalType();
// Called with the caller's window size whenever a telnet client reports it
// (asked for or not: a client reports every resize); 0 is "not known".
void CommSetWindowSizeHook(void (*hook)(int columns, int rows));

// For tests and the start-up message of a failed open: the current port, or
// nullptr.
CommPort* CommCurrentPort();
// Tests put a port of their own in place (the front takes ownership).
void CommSetPortForTesting(CommPort* port);

}  // namespace quenderby

#endif  // QUENDERBY_COMM_COMM_FRONT_H_
