/*
 * Routes every INT 14h call to the living object through a file-level pointer, because the static
 * Dispatch has no object of its own. Dispatch runs the next scripted answer, or the standing one
 * when the script is empty, and logs the registers from before and after. The constructor saves
 * the previous driver and the destructor puts it back.
 */
#include "tests/fakes/scripted_int14.h"

#include <algorithm>
#include <cstring>

namespace quenderby {

namespace {
ScriptedInt14* installed = nullptr;
}

ScriptedInt14::ScriptedInt14() {
  installed = this;
  before_ = SetInt14Driver(&ScriptedInt14::Dispatch);
}

ScriptedInt14::~ScriptedInt14() {
  SetInt14Driver(before_);
  if (installed == this) installed = nullptr;
}

ScriptedInt14& ScriptedInt14::Then(Answer answer) {
  script_.push_back(std::move(answer));
  return *this;
}

void ScriptedInt14::Dispatch(Registers& regs) {
  ScriptedInt14& self = *installed;
  Call call{regs, regs};
  if (!self.script_.empty()) {
    // The step leaves the queue before it runs, so an answer may itself call Then. An empty answer
    // uses up its turn and changes nothing.
    Answer answer = std::move(self.script_.front());
    self.script_.pop_front();
    if (answer) answer(regs);
  } else if (self.standing_) {
    self.standing_(regs);
  }
  call.out = regs;
  self.calls_.push_back(call);
}

ScriptedInt14::Answer ScriptedInt14::Ax(uint16_t ax) {
  return [ax](Registers& regs) { regs.ax = ax; };
}

ScriptedInt14::Answer ScriptedInt14::InfoRecord(uint16_t input_size, uint16_t input_free,
                                                uint16_t output_size, uint16_t output_free,
                                                uint16_t id_segment, uint16_t id_offset) {
  return [=](Registers& regs) {
    auto* record = static_cast<uint8_t*>(FarResolve(regs.es, regs.di, regs.cx));
    // The last field ends at byte 16; with a shorter buffer the registers go back unchanged.
    if (record == nullptr || regs.cx < 16) return;
    // Stores the low byte first: 1234h becomes 34h, 12h.
    auto put = [record](int at, uint16_t v) {
      record[at] = static_cast<uint8_t>(v & 0xFF);
      record[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put(0, 19);
    put(4, id_offset);
    put(6, id_segment);
    put(8, input_size);
    put(10, input_free);
    put(12, output_size);
    put(14, output_free);
    regs.ax = 19;
  };
}

ScriptedInt14::Answer ScriptedInt14::TakeBytes(uint16_t limit) {
  // The answer captures this, so it must not run after the object is gone.
  return [this, limit](Registers& regs) {
    // With CX 10 and a limit of 4, four bytes are taken and AX returns 4.
    uint16_t n = std::min(regs.cx, limit);
    const auto* bytes = static_cast<const char*>(FarResolve(regs.es, regs.di, n));
    if (bytes == nullptr) {
      regs.ax = 0;
      return;
    }
    sent_.append(bytes, n);
    regs.ax = n;
  };
}

std::vector<uint8_t> ScriptedInt14::Functions() const {
  std::vector<uint8_t> functions;
  for (const Call& call : calls_) functions.push_back(call.in.ah());
  return functions;
}

}  // namespace quenderby
