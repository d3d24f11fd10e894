// The keylogger hunter's instruction decoder, the splice it builds and the verdict of a trace.

#include <gtest/gtest.h>

#include <vector>

#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zKeyloggerHunter.h"
#include "rtl/SysUtils.h"

namespace {

TEST(KeyloggerHunter, InstructionLengths) {
  struct Case {
    std::vector<uint8_t> code;
    int length;
  } cases[] = {
      {{0x8B, 0xFF}, 2},                                // mov edi, edi
      {{0x55}, 1},                                      // push ebp
      {{0x8B, 0xEC}, 2},                                // mov ebp, esp
      {{0x6A, 0x10}, 2},                                // push 10
      {{0x68, 1, 2, 3, 4}, 5},                          // push imm32
      {{0x66, 0x68, 1, 2}, 4},                          // push imm16
      {{0x81, 0xEC, 0, 1, 0, 0}, 6},                    // sub esp, imm32
      {{0x83, 0xEC, 0x10}, 3},                          // sub esp, imm8
      {{0x8B, 0x45, 0x08}, 3},                          // mov eax, [ebp+8]
      {{0x8B, 0x85, 0, 1, 0, 0}, 6},                    // mov eax, [ebp+disp32]
      {{0x8B, 0x04, 0x24}, 3},                          // mov eax, [esp]
      {{0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7},              // SIB with base 5, mod 0
      {{0xA1, 1, 2, 3, 4}, 5},                          // mov eax, [moffs32]
      {{0x67, 0xA1, 1, 2}, 4},                          // address-size moffs16
      {{0x66, 0xA1, 1, 2, 3, 4}, 6},                    // operand size does not shorten it
      {{0xF7, 0xC0, 1, 2, 3, 4}, 6},                    // test eax, imm32
      {{0xF7, 0xD0}, 2},                                // not eax
      {{0xF6, 0xC1, 0x01}, 3},                          // test cl, 1
      {{0xE8, 1, 2, 3, 4}, 5},                          // call rel32
      {{0xEB, 0x05}, 2},                                // jmp short
      {{0xC2, 0x08, 0x00}, 3},                          // ret 8
      {{0xC8, 0x10, 0x00, 0x00}, 4},                    // enter
      {{0x9A, 1, 2, 3, 4, 5, 6}, 7},                    // call far
      {{0xD9, 0xEE}, 2},                                // x87 escape and one byte
      {{0x0F, 0x84, 1, 2, 3, 4}, 6},                    // jz rel32
      {{0x0F, 0xB6, 0xC0}, 3},                          // movzx
      {{0x0F, 0xBA, 0xE0, 0x03}, 4},                    // bt eax, 3
      {{0xFF, 0x15, 1, 2, 3, 4}, 6},                    // call [imm32]
      {{0x64, 0xA1, 0x18, 0, 0, 0}, 6},                 // mov eax, fs:[18]
      {{0x8B}, 0},                                      // cut short
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetInstructionLength(c.code.data(), c.code.size()), c.length)
        << "opcode " << int(c.code[0]) << " size " << c.code.size();
  std::vector<uint8_t> prefixes(17, 0x90);
  for (int i = 0; i < 16; ++i) prefixes[size_t(i)] = 0x2E;
  EXPECT_EQ(GetInstructionLength(prefixes.data(), prefixes.size()), 17);
  prefixes.insert(prefixes.begin(), 0x2E);  // a 17th prefix
  EXPECT_EQ(GetInstructionLength(prefixes.data(), prefixes.size()), 0);
}

TEST(KeyloggerHunter, SpliceCoversWholeInstructionsAndKeepsBranchTargets) {
  TInterceptInfo info;
  info.FunctionAddr = 0x77D41000;
  info.HookAddr = 0x00301000;
  info.HookBufAddr = 0x00300026;
  // mov edi, edi; push ebp; call rel32 (target 0x77D41008 + 0x100)
  const uint8_t entry[] = {0x8B, 0xFF, 0x55, 0xE8, 0x00, 0x01, 0x00, 0x00, 0xC3, 0xCC};
  ASSERT_TRUE(BuildIntercept(info, entry, sizeof entry));
  EXPECT_EQ(info.FunctCodeSize, 8);
  EXPECT_EQ(info.HookJMP[0], 0xE9);
  EXPECT_EQ(GetLE32(info.HookJMP + 1), uint32_t(0x00301000 - (0x77D41000 + 5)));
  // The call copied to the trampoline still reaches its target.
  const uint32_t disp = GetLE32(info.HookBuf + 4);
  EXPECT_EQ(uint32_t(info.HookBufAddr + 8 + disp), 0x77D41108u);
  // Then the jump back behind the covered bytes.
  EXPECT_EQ(info.HookBuf[8], 0xE9);
  EXPECT_EQ(uint32_t(info.HookBufAddr + 8 + 5 + GetLE32(info.HookBuf + 9)), 0x77D41008u);

  const uint8_t shortJump[] = {0x8B, 0xFF, 0xEB, 0x10, 0x90, 0x90};
  EXPECT_FALSE(BuildIntercept(info, shortJump, sizeof shortJump));
  const uint8_t undecodable[] = {0x8B, 0xFF, 0x8B};
  EXPECT_FALSE(BuildIntercept(info, undecodable, sizeof undecodable));
  const uint8_t tooLong[] = {0x8B, 0xFF, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
                             0x2E, 0x2E, 0x2E, 0x2E, 0x81, 0xEC, 0, 1, 0, 0};
  EXPECT_FALSE(BuildIntercept(info, tooLong, sizeof tooLong));
}

TEST(KeyloggerHunter, MaskSelectsHooks) {
  const String saved = ShellSettings().KHM;
  ShellSettings().KHM.clear();
  EXPECT_TRUE(IsTraceHookEnabled(1));
  EXPECT_TRUE(IsTraceHookEnabled(45));
  EXPECT_FALSE(IsTraceHookEnabled(46));
  ShellSettings().KHM = u"101";
  EXPECT_TRUE(IsTraceHookEnabled(1));
  EXPECT_FALSE(IsTraceHookEnabled(2));
  EXPECT_TRUE(IsTraceHookEnabled(3));
  EXPECT_FALSE(IsTraceHookEnabled(4));  // missing characters are off
  ShellSettings().KHM = saved;
}

TEST(KeyloggerHunter, RecordingAndVerdict) {
  ClearKeyloggerTrace();
  SetTracePhase(0);
  RecordTraceCall(0x10001006, 7, 0, u"");
  EXPECT_TRUE(KeyloggerTrace().empty());  // phase 0 records nothing

  SetTracePhase(1);
  RecordTraceCall(0x10001006, 7, 0, u"");  // GetKeyState
  RecordTraceCall(0x10001006, 7, 0, u"");
  RecordTraceCall(0x10001016, 4, 0, u"");  // ToAscii
  RecordTraceCall(0x10001026, 12, 0, u"  C:\\Log.TXT ");
  RecordTraceCall(0x10001026, 12, 0, u"c:\\log.txt");
  SetTracePhase(2);
  RecordTraceCall(0x10001006, 7, 0, u"");
  SetTracePhase(0);
  ASSERT_EQ(KeyloggerTrace().size(), 4u);
  EXPECT_EQ(KeyloggerTrace()[0].CallPrt, 0x10001000u);
  EXPECT_EQ(KeyloggerTrace()[0].RptCount, 2);
  EXPECT_EQ(KeyloggerTrace()[3].Mode, 2);
  ASSERT_EQ(KeyloggerTrace()[2].DopInfo.size(), 1u);
  EXPECT_EQ(KeyloggerTrace()[2].DopInfo[0].stData, u"c:\\log.txt");

  // Messages keys are untranslated without a translator: "[?n?]".
  const String v = GetModuleTraceResult(0x10000000, 0x2000);
  EXPECT_EQ(v, TranslateStr(u"$QVT0902: $QVT0334, $QVT0446\r\n$QVT0885: c:\\log.txt\r\n$QVT0590\r\n$QVT0591"));
  EXPECT_TRUE(GetModuleTraceResult(0x20000000, 0x1000).empty());

  // A call site up to 1000 bytes past the module's end still counts for it.
  ClearKeyloggerTrace();
  SetTracePhase(1);
  RecordTraceCall(0x10000000 + 0x1000 + 1000 + 6, 18, 0, u"");
  RecordTraceCall(0x30000000 + 0x1000 + 1001 + 6, 18, 0, u"");
  SetTracePhase(0);
  EXPECT_FALSE(GetModuleTraceResult(0x10000000, 0x1000).empty());
  EXPECT_TRUE(GetModuleTraceResult(0x30000000, 0x1000).empty());
  ClearKeyloggerTrace();
}

}  // namespace
