// Callers meeting in the door: who is in this door on the other nodes, and
// lines sent from one caller to another, shown at the receiver's next safe
// point (while its door waits for a key) through DoorInterrupt, so a field
// the caller is typing in is drawn again as it was.
//
//   MeetStart();                                     // once, in the door
//   for (const MeetCaller& c : MeetWhoIsOn())
//     DoorWriteLn(c.node + "  " + c.alias + "  " + std::to_string(c.minutes) + " min");
//   MeetSendToAll("hello, everyone");                // the others see "[2] Wren: hello, everyone"
//   MeetSendTo("Orla", "a word with you");           // by alias, caller identity or node
//
// Who is on comes from the running doors' records of their calls in the
// door's folder (the ones the /WATCH listing reads). A line goes into the
// receiving node's inbox, a small file in the door's folder
// (.quenderby-meet-<node>.inbox), appended under its lock (FileUpdate) and
// taken whole by the receiver; an inbox is taken only as a regular file of
// the door's user with one name (anything else there is refused, logged and
// left alone), holds at most the last kMeetInboxLines lines, and is emptied
// when a call starts on its node, so no caller sees lines meant for the one
// before. Lines are plain text: control bytes and colour codes are taken
// out on both sides.
//
// REQUIRES: DoorMain has started the call.
#ifndef QUENDERBY_INCLUDE_QUENDERBY_DOOR_MEET_H_
#define QUENDERBY_INCLUDE_QUENDERBY_DOOR_MEET_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quenderby {

// The run-time error number of a line sent to a node or caller that is not
// in the door now.
constexpr int kErrMeetNobody = 153;
// The most lines an inbox keeps for a receiver that does not take them.
constexpr size_t kMeetInboxLines = 200;
// The longest line sent, in bytes; longer ones are cut.
constexpr size_t kMeetLineLength = 200;

// A caller in this door now.
struct MeetCaller {
  // The node the caller is on.
  std::string node;
  // The caller's alias (outside text: shown through SafeText).
  std::string alias;
  // The caller's identity (DoorInfo.CallerId of that call).
  std::string caller_id;
  // Whole minutes since the call started.
  int64_t minutes = 0;
  // This call.
  bool self = false;
};

// A line from another caller.
struct MeetLine {
  // The sender's node.
  std::string from_node;
  // The sender's alias.
  std::string from_alias;
  // The text, plain.
  std::string text;
  // True when it was sent to every node (MeetSendToAll).
  bool to_all = false;
};

// Starts meeting for this call: empties this node's inbox and has the key
// wait look into it. Until a handler is given, every line that arrives is
// shown through DoorInterrupt as "[<node>] <alias>: <text>" (a line sent to
// this caller alone as "[<node>] <alias> to you: <text>").
void MeetStart();
// Replaces the showing of arriving lines: handler gets each line instead,
// at the same safe points (it may write with DoorInterrupt). nullptr puts
// the showing back.
void MeetOnLine(std::function<void(const MeetLine& line)> handler);
// Takes the lines waiting now (the key wait does this by itself after
// MeetStart).
void MeetCheck();

// Every caller in this door now, this one included, by node.
std::vector<MeetCaller> MeetWhoIsOn();

// Sends a line to one caller: who is a node number, an alias (any case) or
// a caller identity. Returns 0, kErrMeetNobody when nobody in the door now
// answers to who (or who is this caller), or the file error of the inbox
// (5 for one refused, 33 for its lock).
int MeetSendTo(std::string_view who, std::string_view text);
// Sends a line to every other caller in the door now. Returns 0, or the
// first error; the others get it all the same.
int MeetSendToAll(std::string_view text);

}  // namespace quenderby

#endif  // QUENDERBY_INCLUDE_QUENDERBY_DOOR_MEET_H_
