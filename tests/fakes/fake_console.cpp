/*
 * Gives the console a backend of plain functions that work on file-level state: TypeKeys fills the
 * queue that FakeReadKey empties, and FakeWriteOut appends to the text that Stdout returns. The
 * whole test program shares this state, so Install clears it before setting the backend. Uninstall
 * empties only the keys, which leaves the output and counts readable.
 */
#include "tests/fakes/fake_console.h"

#include <gtest/gtest.h>

#include <deque>

#include "console/console.h"

namespace quenderby {

namespace {

std::deque<char> keys;
std::string out;
int empty_reads = 0;
int presents = 0;
int shutdowns = 0;

bool FakeKeyWaiting() { return !keys.empty(); }

uint8_t FakeReadKey() {
  if (keys.empty()) {
    ++empty_reads;
    // ADD_FAILURE marks the test as failed without stopping it, so the caller carries on with key
    // 0.
    ADD_FAILURE() << "ReadKey with no key typed (FakeConsole::TypeKeys)";
    return 0;
  }
  const uint8_t key = static_cast<uint8_t>(keys.front());
  keys.pop_front();
  return key;
}

// The cast keeps high bytes apart from the "no key" answer: FFh gives 255, not -1.
int FakePeekKey() { return keys.empty() ? -1 : static_cast<uint8_t>(keys.front()); }
bool FakeInputEnded() { return keys.empty(); }
void FakeWriteOut(std::string_view bytes) { out.append(bytes); }
void FakePresent() { ++presents; }
void FakeShutdown() { ++shutdowns; }

}  // namespace

void FakeConsole::Install() {
  keys.clear();
  out.clear();
  empty_reads = 0;
  presents = 0;
  shutdowns = 0;
  console::TheScreen().Reset();
  console::Backend backend;
  backend.key_waiting = &FakeKeyWaiting;
  backend.read_key = &FakeReadKey;
  backend.write_out = &FakeWriteOut;
  backend.present = &FakePresent;
  backend.shutdown = &FakeShutdown;
  backend.peek_key = &FakePeekKey;
  backend.input_ended = &FakeInputEnded;
  console::SetBackend(backend);
}

void FakeConsole::Uninstall() {
  console::SetBackend(console::Backend{});
  keys.clear();
}

void FakeConsole::TypeKeys(std::string_view bytes) { keys.insert(keys.end(), bytes.begin(), bytes.end()); }
std::string FakeConsole::PendingKeys() { return std::string(keys.begin(), keys.end()); }
const std::string& FakeConsole::Stdout() { return out; }
void FakeConsole::ClearStdout() { out.clear(); }
int FakeConsole::EmptyReads() { return empty_reads; }
int FakeConsole::Presents() { return presents; }
int FakeConsole::Shutdowns() { return shutdowns; }

std::string FakeConsole::Row(int screen_row) {
  std::string row;
  const Screen& screen = console::TheScreen();
  for (int col = 1; col <= kScreenCols; ++col) row += static_cast<char>(screen.At(col, screen_row).ch);
  // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

}  // namespace quenderby
