/*
 * Checks the table that gives memory blocks 16-bit segment numbers, and the exchangeable handler
 * behind Intr14. Both outlive a single test, so each test unmaps what it mapped or puts the
 * default handler back.
 */
#include "platform/int14.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenderby {

namespace {

TEST(FarPointerTest, ResolvesOnlyInsideTheMappedBlock) {
  char block[16] = "0123456789abcde";
  uint16_t segment = FarMap(block, sizeof block);
  ASSERT_NE(segment, 0);
  EXPECT_EQ(FarResolve(segment, 0, 16), block);
  EXPECT_EQ(FarResolve(segment, 10, 6), block + 10);
  // Offset 16 is one past the end: zero bytes still resolve there, but not at 17.
  EXPECT_EQ(FarResolve(segment, 16, 0), block + 16);
  EXPECT_EQ(FarResolve(segment, 10, 7), nullptr);
  EXPECT_EQ(FarResolve(segment, 17, 0), nullptr);
  // In 16 bits 0xFFFF + 2 would wrap to 1 and look valid, so the range check must not wrap.
  EXPECT_EQ(FarResolve(segment, 0xFFFF, 2), nullptr);
  EXPECT_EQ(FarResolve(static_cast<uint16_t>(segment + 1), 0, 1), nullptr);
  EXPECT_EQ(FarResolve(0, 0, 0), nullptr) << "segment 0 is the null pointer";
  FarUnmap(segment);
  EXPECT_EQ(FarResolve(segment, 0, 1), nullptr);
  FarUnmap(segment);  // twice is harmless
  FarUnmap(0);
}

TEST(FarPointerTest, NullBlockAndAFullTableGiveSegmentZero) {
  EXPECT_EQ(FarMap(nullptr, 10), 0);
  char byte = 0;
  std::vector<uint16_t> held;
  for (uint16_t s = FarMap(&byte, 1); s != 0; s = FarMap(&byte, 1)) held.push_back(s);
  EXPECT_GE(held.size(), 16u);
  FarUnmap(held.back());
  uint16_t again = FarMap(&byte, 1);
  EXPECT_NE(again, 0) << "a freed slot is used again";
  // Otherwise a stale far pointer to the released block would resolve to the new one.
  EXPECT_NE(again, held.back()) << "but not its segment number straight away";
  // The old last segment is already unmapped; its replacement takes its place so the loop frees it
  // too.
  held.back() = again;
  for (uint16_t s : held) FarUnmap(s);
}

Registers* seen = nullptr;
void Recorder(Registers& regs) {
  seen = &regs;
  regs.ax = 0xABCD;
  regs.flags = 0x0001;
}

TEST(Int14Test, InstalledDriverGetsTheRegistersAndHandsThemBack) {
  Int14Driver before = SetInt14Driver(Recorder);
  EXPECT_EQ(before, &LinuxSerialInt14) << "the Linux driver is the default";
  Registers regs;
  regs.set_ah(0x03);
  Intr14(regs);
  EXPECT_EQ(seen, &regs);
  EXPECT_EQ(regs.ax, 0xABCD);
  EXPECT_EQ(regs.flags, 0x0001);
  EXPECT_EQ(SetInt14Driver(nullptr), &Recorder);
  EXPECT_EQ(SetInt14Driver(nullptr), &LinuxSerialInt14);
}

}  // namespace

}  // namespace quenderby
