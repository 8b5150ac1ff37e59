// Drop-file readers: DOOR.SYS (21 lines), DOOR32.SYS (11 lines),
// DORINFO*.DEF (13 lines), CHAIN.TXT (32 lines), DOORFILE.SR (8 lines),
// SFDOORS.DAT (24 lines) and CALLINFO.BBS (35 lines), read line by line into
// DoorInfo. Drop files are
// only ever read: never written, renamed or deleted. No state of its own;
// start-up (the /D switch) calls ReadDropFile after setting DropKind.
//
// Each line is taken as text (whole, untrimmed), as a number (ParseNumber:
// anything that is not a number gives 0) or as an exact match. Lines past the
// end of a short file read empty; lines after the last one a reader needs are
// ignored. Fields a reader does not set keep their values. A non-zero port
// makes the call serial (ConnectionType 1) for DOOR.SYS and, likewise, for
// DORINFO unless the connection is already telnet; port 0 leaves the type.
// The later four formats pad numbers with spaces (dropped before the
// number is read), and a serial port there counts only for a remote call
// (their rate or remote flag says so); a telnet connection stays telnet.
#ifndef QUENDERBY_DOOR_DROP_FILES_H_
#define QUENDERBY_DOOR_DROP_FILES_H_

#include "quenderby/str255.h"
#include "quenderby/text_file.h"

namespace quenderby {

// Opens the drop file named by path and reads it by DoorInfo.DropKind.
// False (and, unless Quiet, "ReadDropFile :: ERROR :: DropFile not found!"
// on the local standard output) when the file does not exist.
bool ReadDropFile(const Str255& path);

// Whether the drop file ReadDropFile read last named the caller's node (a
// DORINFO, a DOORFILE.SR, a CHAIN.TXT of 30 lines do not).
bool DropFileGaveNode();

// The readers, on an open text file (from disk or from memory). Each reads
// its lines and closes the file.
void ReadDoorSys(TextFile& file);
void ReadDoor32Sys(TextFile& file);
void ReadDorInfo(TextFile& file);
void ReadChainTxt(TextFile& file);
void ReadDoorFileSr(TextFile& file);
void ReadSfDoorsDat(TextFile& file);
void ReadCallInfoBbs(TextFile& file);

}  // namespace quenderby

#endif  // QUENDERBY_DOOR_DROP_FILES_H_
