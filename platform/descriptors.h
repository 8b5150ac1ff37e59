// The descriptors a BBS hands the door, kept apart from the door's own.
//
// A BBS gives the door its caller on inherited descriptors: standard input
// and output, or a socket whose number the drop file names. So that no such
// number ever finds something of the door's own:
//   - GuardStandardDescriptors, the first thing the program does, opens
//     /dev/null on each of descriptors 0, 1 and 2 that is closed (nothing the
//     door opens later can land there: a read of standard input finds its
//     end, a write to standard output goes nowhere), and notes which
//     descriptors the process was started with;
//   - HandedOverAtStart tells whether a descriptor is one of those, so a
//     handle that names no open descriptor of the BBS's is refused even when
//     the door has since opened something under that number;
//   - the door's own descriptors (the signal pipe, the log, the serial line,
//     the folder watch, the screen's socket and its viewers) are moved to
//     kFirstPrivateFd and above by MoveToPrivateDescriptor, away from the low
//     numbers BBSes hand out.
#ifndef QUENDERBY_PLATFORM_DESCRIPTORS_H_
#define QUENDERBY_PLATFORM_DESCRIPTORS_H_

namespace quenderby {

constexpr int kFirstPrivateFd = 64;

// Call once, before anything opens a descriptor.
void GuardStandardDescriptors();

// True when fd was open when GuardStandardDescriptors ran (a standard
// descriptor it had to fill with /dev/null was not). Before that call, or
// for a descriptor beyond the numbers it noted, an open descriptor counts.
bool HandedOverAtStart(int fd);

// Counts fd, a connection the door made itself to its BBS (/CONNECT), as a
// line the BBS handed over: the caller's line.
void CountAsHandedOver(int fd);

// Moves fd to the lowest free number from kFirstPrivateFd on, close-on-exec,
// and closes the original. Returns the new number, or fd itself when it
// cannot be moved (it stays usable where it is).
int MoveToPrivateDescriptor(int fd);

}  // namespace quenderby

#endif  // QUENDERBY_PLATFORM_DESCRIPTORS_H_
