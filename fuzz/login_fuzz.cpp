// Runs what the door server reads from outside before a caller is known on
// arbitrary bytes: the login's line editor (fed whole or in pieces, the same
// line, echo and leftover; never more kept than its limit, never a byte of a
// masked line echoed), the "[TAG]Name" of an rlogin header, the linking
// BBSes' entries file, the ban list, and a call's reports to the listener.
// The first byte chooses the pieces' size and whether the line is masked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/call_reports.h"
#include "server/floods.h"
#include "server/login_line.h"
#include "server/trust.h"

using namespace quenderby::server;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kMax = 30;

struct Edited {
  std::string echo;
  std::vector<std::string> lines;
};

// Every line of bytes, fed in pieces of that size (0: whole).
Edited Edit(const std::string& bytes, bool masked, size_t piece) {
  Edited out;
  LoginLineEditor editor;
  editor.Start(masked, kMax);
  const auto take = [&](std::string_view part) {
    out.echo += editor.Feed(part);
    while (editor.Done()) {
      Check(editor.Line().size() <= kMax);
      out.lines.push_back(editor.Cancelled() ? std::string("\x03") : editor.Line());
      editor.Start(masked, kMax);
      out.echo += editor.Feed("");
    }
  };
  if (piece == 0) {
    take(bytes);
  } else {
    for (size_t at = 0; at < bytes.size(); at += piece) take(std::string_view(bytes).substr(at, piece));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool masked = (data[0] & 0x80) != 0;
  const size_t piece = 1 + data[0] % 16;

  const Edited whole = Edit(bytes, masked, 0);
  const Edited pieces = Edit(bytes, masked, piece);
  Check(whole.lines == pieces.lines);
  Check(whole.echo == pieces.echo);
  if (masked) {
    for (const char c : whole.echo) Check(c == '*' || c == '\b' || c == ' ' || c == '\r' || c == '\n');
  }

  std::string tag, name;
  if (SplitLinkedName(bytes, tag, name)) {
    Check(!name.empty() && name.size() <= 40 && tag.size() <= 16);
    for (const char c : name) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  std::vector<BbsEntry> entries;
  std::string error;
  if (ParseBbsEntries(bytes, entries, error)) {
    for (const BbsEntry& e : entries) Check(e.secret.size() >= 8 && !e.from.Empty());
  } else {
    Check(!error.empty());
  }
  std::vector<std::string> problems;
  ParseAddressFile(bytes, problems);
  Check(problems.size() <= 10);
  CallReport report;
  if (ParseCallReport(bytes, report)) Check(!report.kind.empty() && report.text.size() <= 200);
  return 0;
}
