#include "platform/int14.h"

namespace quenderby {

namespace {

Int14Driver installed_driver = nullptr;  // nullptr: the Linux driver

struct FarBlock {
  uint16_t segment = 0;  // 0: slot free
  unsigned char* base = nullptr;
  size_t size = 0;
};

// A port maps at most one buffer per call, the Linux driver its identity
// text; a few dozen slots leave room for tests that keep mappings.
constexpr int kFarSlots = 64;
FarBlock far_blocks[kFarSlots];
uint16_t last_segment = 0;

FarBlock* FindBlock(uint16_t segment) {
  if (segment == 0) return nullptr;
  for (FarBlock& block : far_blocks) {
    if (block.segment == segment) return &block;
  }
  return nullptr;
}

}  // namespace

void Intr14(Registers& regs) {
  if (installed_driver != nullptr) {
    installed_driver(regs);
  } else {
    LinuxSerialInt14(regs);
  }
}

Int14Driver SetInt14Driver(Int14Driver driver) {
  Int14Driver before = installed_driver != nullptr ? installed_driver : LinuxSerialInt14;
  installed_driver = driver == LinuxSerialInt14 ? nullptr : driver;
  return before;
}

void Int14WaitForOutputRoom(uint8_t port_index, int timeout_ms) {
  if (installed_driver == nullptr) LinuxSerialWaitForOutputRoom(port_index, timeout_ms);
}

std::string Int14DeviceName(uint8_t port_index) {
  return installed_driver == nullptr ? LinuxSerialDevicePath(port_index) : std::string();
}

int Int14OpenError(uint8_t port_index) {
  return installed_driver == nullptr ? LinuxSerialOpenError(port_index) : 0;
}

uint16_t FarMap(const void* block, size_t size) {
  if (block == nullptr) return 0;
  FarBlock* free_slot = nullptr;
  for (FarBlock& slot : far_blocks) {
    if (slot.segment == 0) {
      free_slot = &slot;
      break;
    }
  }
  if (free_slot == nullptr) return 0;
  // The next segment number in turn that is neither 0 nor in use.
  uint16_t segment = last_segment;
  do {
    segment = static_cast<uint16_t>(segment + 1);
  } while (segment == 0 || FindBlock(segment) != nullptr);
  last_segment = segment;
  free_slot->segment = segment;
  free_slot->base = static_cast<unsigned char*>(const_cast<void*>(block));
  free_slot->size = size;
  return segment;
}

void FarUnmap(uint16_t segment) {
  FarBlock* block = FindBlock(segment);
  if (block != nullptr) *block = FarBlock{};
}

void* FarResolve(uint16_t segment, uint16_t offset, size_t count) {
  const FarBlock* block = FindBlock(segment);
  if (block == nullptr) return nullptr;
  if (offset > block->size || count > block->size - offset) return nullptr;
  return block->base + offset;
}

}  // namespace quenderby
