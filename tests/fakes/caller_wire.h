// Small helpers the end-to-end tests share for a caller on a socket, pipe or
// pseudo-terminal, and for the data files and drop file of a known session.
//
//   WriteData(dir);                                   // the one-answer files
//   dir.Write("door32.sys", Door32("2", std::to_string(fd), "Mirela Oakhurst"));
//   SendAll(caller, "Wren\r");
//   ReadUntil(caller, wire, [&] { return Contains(wire, "Bye"); }, 5000);
//   EXPECT_EQ(wire, SessionBytes("Why?"));
#ifndef QUENDERBY_TESTS_FAKES_CALLER_WIRE_H_
#define QUENDERBY_TESTS_FAKES_CALLER_WIRE_H_

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/fakes/door_process.h"

namespace quenderby {

bool Contains(const std::string& s, const std::string& part);

// The bytes given as numbers, for telnet commands and other binary text:
// Bytes({255, 251, 1}) is IAC WILL ECHO.
std::string Bytes(std::initializer_list<int> bytes);

// Sends every byte on a socket, without SIGPIPE when the peer has gone; a
// failed send fails the test.
void SendAll(int fd, const std::string& bytes);

// Writes every byte to any descriptor (pipe, pseudo-terminal, socket); a
// failed write fails the test.
void WriteAll(int fd, const std::string& bytes);

// Reads from fd into wire until done says yes, the other side closes, or the
// time is up, polling every poll_ms. True when done (or closed, when done is
// empty).
bool ReadUntil(int fd, std::string& wire, const std::function<bool()>& done, int timeout_ms,
               int poll_ms = 20);

// Data files with one answer that can be drawn, so the screen is known:
// answers.dat, language.dat ("Ask", "Hear", "Bye") and the given splash.
void WriteData(const TempDir& dir, const std::string& splash = "S\r\n");

// Everything the caller sees of one session with the data files above: the
// colour reset of start-up and of the first DoorWrite, the clear, the splash
// as sent, the language line centred on row 2, the field in white on blue
// with save and restore, the echo of the question, the answer screen.
std::string SessionBytes(const std::string& splash_on_wire, const std::string& echo);
// The same with the default splash of WriteData.
std::string SessionBytes(const std::string& echo);

// DOOR32.SYS for a local call (type "0") or a telnet call (type "2") on a
// handle, for the caller name on the given node, with the emulation field
// ("0" ASCII, "1" ANSI).
std::string Door32(const std::string& type, const std::string& handle, const std::string& name,
                   const std::string& node = "3", const std::string& emulation = "1");

// Starts the door on a pseudo-terminal of its own as descriptors 0 to 2,
// leading a session with it as its controlling terminal, as a BBS that runs
// doors on a pty starts them. Returns the terminal's other end, the
// caller's (-1, with a failure, when no pty could be had).
int StartOnOwnPty(DoorProcess& door, const TempDir& dir, DoorOptions o);
// A listener on loopback, as a telnet BBS has; sets the port it listens on.
int Listen(int& port);

// The first connection to the listener within 5 s (-1 when none came); the
// listener is closed either way once one came.
int AcceptOne(int listener);

// A loopback port free a moment ago (bound and let go at once).
int FreeLoopbackPort();
// True while something listens on the loopback port (from /proc/net/tcp).
bool LoopbackListening(int port);
// systemd-socket-activate in inetd mode on 127.0.0.1:port, running binary
// with args for each connection (the connection on its standard input and
// output): a line nobody but the door negotiates.
DoorOptions SocketActivated(int port, const std::string& binary, const std::vector<std::string>& args);

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_CALLER_WIRE_H_
