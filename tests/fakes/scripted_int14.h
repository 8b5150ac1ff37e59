// A scripted INT 14h driver for tests of the serial port. While a
// ScriptedInt14 lives it is the installed driver: every call is logged with
// the registers as they came in and as they went back, and answered by the
// next step of the script, or by the standing answer once the script is used
// up (none: the registers go back as they came).
#ifndef QUENDERBY_TESTS_FAKES_SCRIPTED_INT14_H_
#define QUENDERBY_TESTS_FAKES_SCRIPTED_INT14_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/int14.h"

namespace quenderby {

class ScriptedInt14 {
 public:
  using Answer = std::function<void(Registers&)>;
  struct Call {
    Registers in;
    Registers out;
  };

  ScriptedInt14();
  ~ScriptedInt14();
  ScriptedInt14(const ScriptedInt14&) = delete;
  ScriptedInt14& operator=(const ScriptedInt14&) = delete;

  // The answer to the next call not yet scripted.
  ScriptedInt14& Then(Answer answer);
  // The answer to every call after the script.
  void Always(Answer answer) { standing_ = std::move(answer); }

  // Common answers.
  static Answer Ax(uint16_t ax);
  // A 1Bh answer: fills the record at ES:DI (CX bytes) with the given sizes
  // and free counts and a far pointer (segment:offset) to an identity text.
  static Answer InfoRecord(uint16_t input_size, uint16_t input_free, uint16_t output_size,
                           uint16_t output_free, uint16_t id_segment = 0,
                           uint16_t id_offset = 0);
  // A 19h answer that takes up to limit bytes from ES:DI into sent().
  Answer TakeBytes(uint16_t limit);

  const std::vector<Call>& calls() const { return calls_; }
  const std::string& sent() const { return sent_; }
  // The AH of every call, in order.
  std::vector<uint8_t> Functions() const;
  void ClearLog() { calls_.clear(); }

 private:
  static void Dispatch(Registers& regs);

  std::deque<Answer> script_;
  Answer standing_;
  std::vector<Call> calls_;
  std::string sent_;
  Int14Driver before_ = nullptr;
};

}  // namespace quenderby

#endif  // QUENDERBY_TESTS_FAKES_SCRIPTED_INT14_H_
