// Callers meeting in the door (quenderby/door_meet.h): who is on, from the
// call records of watch's call_status, and lines between nodes through a
// per-node inbox file in the door's folder.
//
// An inbox line is "<kind>\t<node>\t<alias>\t<text>\r\n", kind A (to all)
// or P (to this caller alone); every field is cleaned of control bytes and
// backticks by the sender and again by the receiver, which trusts nothing
// in the file. The receiver looks at its inbox at every pass of the key
// wait: one lstat while it is empty, and the whole of it taken under its
// lock when it is not.
#include "quenderby/door_meet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "door/call_hooks.h"
#include "platform/event_log.h"
#include "quenderby/door_info.h"
#include "quenderby/door_interrupt.h"
#include "quenderby/file_lock.h"
#include "quenderby/file_ops.h"
#include "watch/call_status.h"

namespace quenderby {

namespace {

// How long a pass of the key wait waits for the inbox's lock; a busy inbox
// is looked at again on the next pass.
constexpr int kTakeWaitMs = 50;
// How long a sender waits for a receiver's inbox.
constexpr int kSendWaitMs = 2000;

bool started = false;
bool taking = false;  // MeetCheck is showing lines (no second one inside it)
std::function<void(const MeetLine&)> handler;
// The inode refused last, so a planted file is logged once, not every pass.
std::pair<dev_t, ino_t> refused{0, 0};

// Plain text: no control byte (a line end would split the inbox line, an
// escape would move the receiver's cursor) and no backtick (a colour code).
std::string Clean(std::string_view text, size_t most) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (out.size() >= most) break;
    if (b < 0x20 || b == 0x7F) {
      if (c == '\t') out += ' ';
      continue;
    }
    out += c == '`' ? '\'' : c;
  }
  return out;
}

std::string InboxOf(std::string_view node) {
  std::string name = ".quenderby-meet-";
  for (char c : node) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + ".inbox";
}

std::string OwnNode() { return std::string(DoorInfo.NodeNumber.Value().View()); }

// 0 when the inbox is missing or a regular file of this user with one
// name; else 5, logged once for each such file.
int CheckInbox(const std::string& name, struct stat* st) {
  if (lstat(name.c_str(), st) != 0) {
    st->st_size = 0;
    return 0;
  }
  if (S_ISREG(st->st_mode) && st->st_uid == geteuid() && st->st_nlink == 1) return 0;
  if (refused != std::make_pair(st->st_dev, st->st_ino)) {
    refused = {st->st_dev, st->st_ino};
    const std::string what = !S_ISREG(st->st_mode) ? "is not a regular file"
                             : st->st_uid != geteuid() ? "belongs to uid " + std::to_string(st->st_uid)
                                                       : "has more than one name";
    LogEvent("meet: " + LogText(name) + " " + what + ": refused and left alone");
  }
  return kErrAccessDenied;
}

int Deliver(const std::string& node, char kind, std::string_view text) {
  const std::string name = InboxOf(node);
  struct stat st {};
  if (int number = CheckInbox(name, &st); number != 0) return number;
  const std::string line = std::string(1, kind) + "\t" + Clean(OwnNode(), 3) + "\t" +
                           Clean(DoorInfo.Alias.View(), 100) + "\t" + Clean(text, kMeetLineLength) + "\r\n";
  return FileTryUpdate(
      name,
      [&](std::string& bytes) {
        bytes += line;
        // Only the last lines are kept for a receiver that does not take them.
        size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        size_t cut = 0;
        while (lines > kMeetInboxLines) {
          cut = bytes.find('\n', cut) + 1;
          --lines;
        }
        bytes.erase(0, cut);
      },
      kSendWaitMs);
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void Show(const MeetLine& line) {
  if (handler) {
    handler(line);
    return;
  }
  DoorInterrupt("`0B[" + line.from_node + "] `0E" + line.from_alias + (line.to_all ? "" : " `0Bto you") + "`07: " +
                line.text);
}

}  // namespace

void MeetStart() {
  if (started) return;
  started = true;
  // Lines left for an earlier call on this node are not this caller's.
  const std::string name = InboxOf(OwnNode());
  struct stat st {};
  if (CheckInbox(name, &st) == 0 && st.st_size > 0) FileTryErase(name);
  detail::AddKeyWaitHook(&MeetCheck);
}

void MeetOnLine(std::function<void(const MeetLine& line)> h) { handler = std::move(h); }

void MeetCheck() {
  if (!started || taking) return;
  const std::string name = InboxOf(OwnNode());
  struct stat st {};
  if (CheckInbox(name, &st) != 0 || st.st_size == 0) return;
  std::string taken;
  if (FileTryUpdate(
          name,
          [&](std::string& bytes) {
            taken.swap(bytes);
            bytes.clear();
          },
          kTakeWaitMs) != 0) {
    return;
  }
  taking = true;
  size_t from = 0;
  while (from < taken.size()) {
    size_t end = taken.find('\n', from);
    if (end == std::string::npos) end = taken.size();
    std::string_view raw(taken.data() + from, end - from);
    from = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view fields[4];
    size_t n = 0;
    while (n < 3) {
      const size_t tab = raw.find('\t');
      if (tab == std::string_view::npos) break;
      fields[n++] = raw.substr(0, tab);
      raw.remove_prefix(tab + 1);
    }
    if (n != 3 || (fields[0] != "A" && fields[0] != "P")) continue;  // not a line of ours
    fields[3] = raw;
    MeetLine line;
    line.to_all = fields[0] == "A";
    line.from_node = Clean(fields[1], 3);
    line.from_alias = Clean(fields[2], 100);
    line.text = Clean(fields[3], kMeetLineLength);
    Show(line);
  }
  taking = false;
}

std::vector<MeetCaller> MeetWhoIsOn() {
  std::vector<MeetCaller> callers;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const CallRecord& r : ReadCallRecords()) {
    MeetCaller c;
    c.node = r.node;
    c.alias = r.alias;
    c.caller_id = r.caller_id;
    c.minutes = r.since > 0 && now > r.since ? (now - r.since) / 60 : 0;
    c.self = r.pid == getpid();
    callers.push_back(std::move(c));
  }
  // By node, numbers in their order ("2" before "10").
  std::sort(callers.begin(), callers.end(), [](const MeetCaller& a, const MeetCaller& b) {
    return std::make_pair(a.node.size(), a.node) < std::make_pair(b.node.size(), b.node);
  });
  return callers;
}

int MeetSendTo(std::string_view who, std::string_view text) {
  for (const MeetCaller& c : MeetWhoIsOn()) {
    if (c.self || c.node == OwnNode()) continue;
    if (c.node == who || SameText(c.alias, who) || (!c.caller_id.empty() && c.caller_id == who)) {
      return Deliver(c.node, 'P', text);
    }
  }
  return kErrMeetNobody;
}

int MeetSendToAll(std::string_view text) {
  int first = 0;
  std::set<std::string> done;
  for (const MeetCaller& c : MeetWhoIsOn()) {
    if (c.self || c.node == OwnNode() || !done.insert(c.node).second) continue;
    const int number = Deliver(c.node, 'A', text);
    if (first == 0) first = number;
  }
  return first;
}

}  // namespace quenderby
