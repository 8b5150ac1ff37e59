// A teleconference: the callers in this door on every node talk to each
// other. Each line typed goes to everyone here; "/who" lists who is here,
// "/to <name> <words>" says something to one caller alone, "/q" leaves.
// Lines from the others appear while the caller types, the typing drawn
// again below them.
#include <quenderby/door_kit.h>
#include <quenderby/door_meet.h>

#include <string>

using namespace quenderby;

namespace {

void Who() {
  DoorWriteLn("`0BWho is here:");
  for (const MeetCaller& c : MeetWhoIsOn()) {
    DoorWriteLn("`07  node " + PadText(SafeText(c.node), 4) + "`0E" + PadText(SafeText(c.alias), 24) + "`07" +
                std::to_string(c.minutes) + " min" + (c.self ? "  (you)" : ""));
  }
}

void Teleconference() {
  const Str255 me = SafeText(DoorInfo.Alias);
  MeetStart();
  DoorClearScreen();
  DoorWriteLn("`0ETeleconference `07- to all here; /who, /to <name> <words>, /q to leave");
  Who();
  MeetSendToAll("* " + std::string(me.View()) + " joins");
  for (;;) {
    DoorWrite("`0A> `0F");
    const Str255 line = DoorReadLine(ExcludeNone, 70);
    if (!CarrierPresent()) return;  // the others see the call end from the list
    const std::string text(line.View());
    if (text == "/q") break;
    if (text == "/who") {
      Who();
    } else if (text.rfind("/to ", 0) == 0) {
      const size_t space = text.find(' ', 4);
      const std::string who = text.substr(4, space == std::string::npos ? std::string::npos : space - 4);
      const std::string words = space == std::string::npos ? "" : text.substr(space + 1);
      if (MeetSendTo(who, words) == kErrMeetNobody) DoorWriteLn("`0CNobody here answers to " + SafeText(who) + ".");
    } else if (!text.empty()) {
      MeetSendToAll(text);
    }
  }
  MeetSendToAll("* " + std::string(me.View()) + " leaves");
  DoorWriteLn("`07Goodbye.");
}

}  // namespace

int main(int argc, char** argv) {
  DoorInfo.ProgramTitle = "Teleconference v1.0";
  return DoorMain(argc, argv, Teleconference);
}
