/*
 * Finds out which modules of the own process use keyboard, window and file functions while input
 * is simulated. RunKeyloggerTrace builds a jump for each enabled function with BuildIntercept,
 * writes it over the entry point, replays the platform's list of calls phase by phase and then
 * puts the saved bytes back. DeliverCall passes a call on to RecordTraceCall only if the entry
 * really holds the jump. The records stay in one shared list until the next run or a clear, so
 * GetModuleTraceResult, which turns the records of one module into text, has to be called after
 * the run.
 */
#include "engine/zKeyloggerHunter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/zEngineContext.h"
#include "core/zLogSystem.h"
#include "core/zProcessHelpers.h"
#include "core/zShellSettings.h"
#include "core/zTranslateDB.h"
#include "engine/zSysProcessInfo.h"
#include "engine/zUserModeHooks.h"
#include "platform/SimIni.h"
#include "platform/WinKeyTrace.h"
#include "platform/WinProcess.h"
#include "rtl/SysUtils.h"

namespace {

// ---- instruction lengths ----

constexpr uint8_t M = 0x01;    // a ModRM byte follows
// The three immediate flags hold their byte count shifted left by one, so (flags >> 1) & 7 gives
// it back: I3 = 0x06 yields 3. New flags must stay out of bits 1 to 3.
constexpr uint8_t I1 = 0x02;   // one immediate byte
constexpr uint8_t I2 = 0x04;   // two immediate bytes
constexpr uint8_t I3 = 0x06;   // three immediate bytes
// Four bytes, or two after a 66 prefix.
constexpr uint8_t IO = 0x10;   // an immediate of operand size
constexpr uint8_t ESC = 0x20;  // escape byte and one more byte
constexpr uint8_t REL = 0x40;  // relative branch (and FF)

// Operand flags indexed by opcode byte, one map for plain opcodes and one for those after 0F. An
// entry left at 0 means that nothing follows the opcode, so 55 (push ebp) has length 1; unknown
// opcodes are not reported as such.
struct TOpTables {
  std::array<uint8_t, 256> One{};
  std::array<uint8_t, 256> Two{};
  TOpTables() {
    // One-byte map: the eight ALU rows 00..3F.
    for (int row = 0; row < 8; ++row) {
      const int b = row * 8;
      // Row 0 as an example: 00 to 03 take a ModRM byte, 04 one immediate byte and 05 an
      // operand-sized immediate. 06 and 07 stay 0.
      One[b] = One[b + 1] = One[b + 2] = One[b + 3] = M;
      One[b + 4] = I1;
      One[b + 5] = IO;
    }
    One[0x62] = One[0x63] = M;
    One[0x68] = IO;
    One[0x69] = M | IO;
    One[0x6A] = I1;
    One[0x6B] = M | I1;
    for (int b = 0x70; b <= 0x7F; ++b) One[b] = REL | I1;
    One[0x80] = M | I1;
    One[0x81] = M | IO;
    One[0x82] = One[0x83] = M | I1;
    for (int b = 0x84; b <= 0x8F; ++b) One[b] = M;
    // A far call holds an offset and a two-byte selector: 1 + 4 + 2 = 7 bytes.
    One[0x9A] = IO | I2;
    One[0xA0] = One[0xA1] = One[0xA2] = One[0xA3] = IO;  // the offset follows the address size
    One[0xA8] = I1;
    One[0xA9] = IO;
    for (int b = 0xB0; b <= 0xB7; ++b) One[b] = I1;
    for (int b = 0xB8; b <= 0xBF; ++b) One[b] = IO;
    One[0xC0] = One[0xC1] = M | I1;
    One[0xC2] = I2;
    One[0xC4] = One[0xC5] = M;
    One[0xC6] = M | I1;
    One[0xC7] = M | IO;
    // ENTER has a two-byte frame size and a one-byte nesting level.
    One[0xC8] = I3;
    One[0xCA] = I2;
    One[0xCD] = I1;
    One[0xD0] = One[0xD1] = One[0xD2] = One[0xD3] = M;
    One[0xD4] = One[0xD5] = I1;
    for (int b = 0xD8; b <= 0xDF; ++b) One[b] = ESC;
    for (int b = 0xE0; b <= 0xE3; ++b) One[b] = REL | I1;
    for (int b = 0xE4; b <= 0xE7; ++b) One[b] = I1;
    One[0xE8] = One[0xE9] = REL | IO;
    One[0xEA] = IO | I2;
    One[0xEB] = REL | I1;
    // Whether an immediate follows depends on the reg field of the ModRM byte, so the table cannot
    // tell; GetInstructionLength adds it.
    One[0xF6] = One[0xF7] = M;
    One[0xFE] = M;
    One[0xFF] = REL | M;
    // Two-byte map (after 0F).
    for (int b = 0x00; b <= 0x03; ++b) Two[b] = M;
    Two[0x0D] = M;
    Two[0x0F] = M | I1;
    for (int b = 0x10; b <= 0x1E; ++b) Two[b] = M;
    Two[0x1F] = 0;
    for (int b = 0x20; b <= 0x23; ++b) Two[b] = M;
    for (int b = 0x28; b <= 0x2F; ++b) Two[b] = M;
    for (int b = 0x40; b <= 0x6F; ++b) Two[b] = M;
    for (int b = 0x70; b <= 0x73; ++b) Two[b] = M | I1;
    Two[0x74] = Two[0x75] = Two[0x76] = M;
    Two[0x78] = Two[0x79] = M;
    for (int b = 0x7C; b <= 0x7F; ++b) Two[b] = M;
    // The near conditional jumps; BuildIntercept has to correct their displacement when it moves
    // them.
    for (int b = 0x80; b <= 0x8F; ++b) Two[b] = REL | IO;
    for (int b = 0x90; b <= 0x9F; ++b) Two[b] = M;
    Two[0xA3] = M;
    Two[0xA4] = M | I1;
    Two[0xA5] = M;
    Two[0xAB] = M;
    Two[0xAC] = M | I1;
    Two[0xAD] = Two[0xAE] = Two[0xAF] = M;
    for (int b = 0xB0; b <= 0xBF; ++b) Two[b] = M;
    Two[0xBA] = M | I1;
    Two[0xC0] = Two[0xC1] = M;
    Two[0xC2] = M | I1;
    Two[0xC3] = M;
    Two[0xC4] = Two[0xC5] = Two[0xC6] = M | I1;
    Two[0xC7] = M;
    for (int b = 0xD0; b <= 0xFE; ++b) Two[b] = M;
  }
};

// The tables are built once, on the first call.
const TOpTables& Ops() {
  static const TOpTables t;
  return t;
}

// Segment overrides, operand and address size, LOCK and the repeat prefixes. Of these only 66 and
// 67 change the length of what follows.
bool IsPrefix(uint8_t b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
    case 0xF0:
    case 0xF2:
    case 0xF3:
      return true;
    default:
      return false;
  }
}

// ---- hooks ----

struct THookDef {
  const char16_t* Library;
  const char16_t* Function;
  // Identifies the call in the trace and is what GetModuleTraceResult tests. The A and W forms of
  // a function share one code.
  Integer Code;
  // Tells DeliverCall which detail of the argument to record with the call.
  enum TKept { None, Window, FileName, HandleFile, Module } Kept;
};

// The position matters: row n, counted from 1, uses character n of the enable mask and slot n - 1
// of gIntercepts. It is not the code: CreateFileA is row 15 with code 12. Inserting a row shifts
// the meaning of a stored mask.
const THookDef kHooks[24] = {
    {u"user32.dll", u"CallNextHookEx", 1, THookDef::None},
    {u"user32.dll", u"GetKeyboardState", 2, THookDef::None},
    {u"user32.dll", u"GetForegroundWindow", 3, THookDef::None},
    {u"user32.dll", u"ToAscii", 4, THookDef::None},
    {u"user32.dll", u"ToAsciiEx", 5, THookDef::None},
    {u"user32.dll", u"GetFocus", 6, THookDef::None},
    {u"user32.dll", u"GetKeyState", 7, THookDef::None},
    {u"user32.dll", u"GetClassNameA", 8, THookDef::Window},
    {u"user32.dll", u"GetClassNameW", 8, THookDef::Window},
    {u"user32.dll", u"GetActiveWindow", 9, THookDef::None},
    {u"user32.dll", u"SendMessageA", 10, THookDef::Window},
    {u"user32.dll", u"SendMessageW", 10, THookDef::Window},
    {u"user32.dll", u"PostMessageA", 11, THookDef::Window},
    {u"user32.dll", u"PostMessageW", 11, THookDef::Window},
    {u"kernel32.dll", u"CreateFileA", 12, THookDef::FileName},
    {u"kernel32.dll", u"CreateFileW", 12, THookDef::FileName},
    {u"kernel32.dll", u"WriteFile", 16, THookDef::HandleFile},
    {u"kernel32.dll", u"WriteFileEx", 16, THookDef::HandleFile},
    {u"user32.dll", u"GetKeyboardLayout", 14, THookDef::None},
    {u"user32.dll", u"GetKeyNameTextA", 15, THookDef::None},
    {u"user32.dll", u"GetKeyNameTextW", 15, THookDef::None},
    {u"kernel32.dll", u"GetModuleFileNameA", 17, THookDef::Module},
    {u"kernel32.dll", u"GetModuleFileNameW", 17, THookDef::Module},
    {u"kernel32.dll", u"GetCurrentProcessId", 18, THookDef::None},
};

// Where the intercept records and the handlers live in the traced process: the records' array
// (64 bytes each, the trampoline at 38) and one 16-byte handler stub per hook.
constexpr Cardinal kInterceptArea = 0x00300000;
// The 0x1000 bytes in between have room for 64 records of 64 bytes; the 24 hooks take 1536.
constexpr Cardinal kHandlerArea = 0x00301000;

// A slot whose FunctionAddr or FunctCodeSize is 0 counts as not installed, and both
// SetInterceptPatch and Spliced refuse it.
std::array<TInterceptInfo, 30> gIntercepts;
std::vector<TTraceInfo> gTrace;
// Phase 0 means that recording is off.
Integer gPhase = 0;

// The returned names are tokens, which GetModuleTraceResult translates together with the rest of
// its text. An unknown phase gives an empty one.
const char16_t* PhaseName(Integer APhase) {
  switch (APhase) {
    case 1:
      return u"$QVT0334";
    case 2:
      return u"$QVT0446";
    case 3:
      return u"$QVT0567";
    case 4:
      return u"$QVT0156";
    default:
      return u"";
  }
}

// Only prepares the intercept; the entry point is changed later by SetInterceptPatch.
bool InstallIntercept(const THookDef& ADef, TInterceptInfo& AInfo, Cardinal AHandler,
                      Cardinal ABufAddr) {
  AInfo = TInterceptInfo();
  AInfo.LibraryName = ADef.Library;
  AInfo.FunctionName = ADef.Function;
  const Cardinal module = OwnModuleHandle(ADef.Library);
  if (!module) return false;
  const Cardinal entry = OwnProcAddress(module, ADef.Function);
  if (!entry) return false;
  // Read byte by byte, so that code ending at an unreadable page still gives the bytes before it.
  uint8_t code[32] = {};
  size_t avail = 0;
  while (avail < sizeof code && OwnReadMemory(entry + Cardinal(avail), code + avail, 1)) ++avail;
  // These three addresses have to be set before BuildIntercept, which computes its relative jumps
  // from them.
  AInfo.FunctionAddr = entry;
  AInfo.HookAddr = AHandler;
  AInfo.HookBufAddr = ABufAddr;
  if (!BuildIntercept(AInfo, code, avail)) {
    AInfo.FunctionAddr = 0;
    AInfo.FunctCodeSize = 0;
    return false;
  }
  // The trampoline counts as made executable: nothing of it runs here.
  return true;
}

// Writes the jump (the rest of the covered bytes as NOPs), or the saved bytes back.
bool SetInterceptPatch(TInterceptInfo& AInfo, bool AInstall) {
  if (!AInfo.FunctionAddr || !AInfo.FunctCodeSize) return false;
  uint8_t bytes[21];
  if (AInstall) {
    // A jump takes 5 bytes but whole instructions are covered: with 7 saved bytes, two NOPs follow
    // it.
    std::memset(bytes, 0x90, sizeof bytes);
    std::memcpy(bytes, AInfo.HookJMP, 5);
  } else {
    std::memcpy(bytes, AInfo.FunctCode, AInfo.FunctCodeSize);
  }
  // At most 16 bytes, the limit BuildIntercept sets, so the local buffer is large enough.
  return OwnWriteMemory(AInfo.FunctionAddr, bytes, AInfo.FunctCodeSize);
}

// The entry point holds our jump: a call to it reaches the handler.
bool Spliced(const TInterceptInfo& AInfo) {
  if (!AInfo.FunctionAddr || !AInfo.FunctCodeSize) return false;
  uint8_t now[5];
  // Compares the live bytes, so an entry that something else has overwritten no longer counts as
  // spliced.
  return OwnReadMemory(AInfo.FunctionAddr, now, 5) && std::memcmp(now, AInfo.HookJMP, 5) == 0;
}

// One call of a module of the own process: through the splice when the entry holds it.
void DeliverCall(const platform::KeyTraceCall& ACall) {
  for (int n = 1; n <= 24; ++n) {
    const THookDef& d = kHooks[n - 1];
    if (!SameText(String(d.Function), String(ACall.function.begin(), ACall.function.end())))
      continue;
    const TInterceptInfo& info = gIntercepts[size_t(n - 1)];
    // With the hook disabled or not in place the call would have reached the function directly, so
    // nothing is recorded.
    if (!IsTraceHookEnabled(n) || !Spliced(info)) return;
    uint32_t dw = 0;
    String st;
    switch (d.Kept) {
      case THookDef::Window: {
        int64_t v = 0;
        // An argument that is not a number leaves 0, which RecordTraceCall does not store as a
        // detail.
        if (platform::SimIni::ParseNumber(ACall.argument, v)) dw = uint32_t(v);
        break;
      }
      case THookDef::FileName:
      case THookDef::HandleFile:
        st = ACall.argument;  // the name the module opens, or the file behind its handle
        break;
      case THookDef::Module:
        // Stores the handle rather than the name; OwnModuleFileName later turns it back into a
        // path.
        dw = OwnModuleHandle(ACall.argument);
        break;
      case THookDef::None:
        break;
    }
    RecordTraceCall(uintptr_t(ACall.returnAddress), d.Code, dw, st);
    return;  // the handler then calls the function through its trampoline
  }
}

void Stimulus(const std::vector<platform::KeyTraceCall>& ACalls, Integer APhase) {
  // One pass delivers every listed call of the phase once; repetition is up to the caller.
  for (const platform::KeyTraceCall& c : ACalls)
    if (c.phase == APhase) DeliverCall(c);
}

void ResetTracePhase() { gPhase = 0; }

// The window stimulus shows a hidden form off screen, repaints, sizes and moves it. The engine has
// no window system here, and the stimulus runs with recording off, so it adds nothing to the trace.
void RunWindowStimulus() { AddToDebugLog(u"Keylogger trace: window stimulus not available here"); }

// ---- verdict helpers ----

String OwnModuleFileName(uint32_t AModule) {
  platform::ProcessEntry self;
  // The module list is read from the process at this moment, so a module unloaded since the trace
  // yields an empty name.
  if (!AModule || !platform::FindProcess(win::GetCurrentProcessId(), self, true)) return String();
  for (const platform::ProcessModule& m : self.modules)
    if (Cardinal(m.base) == AModule) return m.path;
  return String();
}

}  // namespace

// ---- instruction lengths ----

int GetInstructionLength(const uint8_t* ACode, size_t AAvail, const uint8_t** AOpcode) {
  // A result of 0 means that no length can be given: no code, more than 16 prefixes, or an
  // instruction that runs past AAvail.
  if (!ACode) return 0;
  size_t i = 0;
  bool opsize = false, adsize = false;
  int prefixes = 0;
  while (i < AAvail && IsPrefix(ACode[i])) {
    if (++prefixes > 16) return 0;
    if (ACode[i] == 0x66) opsize = true;
    if (ACode[i] == 0x67) adsize = true;
    ++i;
  }
  if (i >= AAvail) return 0;
  // Points past the prefixes, and is set even if the instruction later proves to be cut off.
  if (AOpcode) *AOpcode = ACode + i;
  const uint8_t op = ACode[i++];
  bool two = false;
  uint8_t op2 = 0, flags;
  if (op == 0x0F) {
    if (i >= AAvail) return 0;
    two = true;
    op2 = ACode[i++];
    flags = Ops().Two[op2];
  } else {
    flags = Ops().One[op];
  }
  if (flags & ESC) return i + 1 <= AAvail ? int(i + 1) : 0;
  size_t imm = (flags >> 1) & 7;
  if (flags & IO) {
    if (!two && op >= 0xA0 && op <= 0xA3)
      imm += adsize ? 2 : 4;
    else
      imm += opsize ? 2 : 4;
  }
  size_t disp = 0;
  if (flags & M) {
    if (i >= AAvail) return 0;
    const uint8_t modrm = ACode[i++];
    const uint8_t mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    (void)op2;
    // Of the F6 and F7 groups, TEST (reg field 0) carries an immediate. F7 C0 is followed by four
    // bytes, so its length is 6.
    if (!two && op == 0xF6 && reg == 0) imm += 1;
    if (!two && op == 0xF7 && reg == 0) imm += opsize ? 2 : 4;
    bool sibBase5 = false;
    // With 32-bit addressing, rm 4 announces a SIB byte; 16-bit addressing has none. A SIB base of
    // 5 matters only for mod 0, where it stands for a 32-bit displacement.
    if (rm == 4 && mod != 3 && !adsize) {
      if (i >= AAvail) return 0;
      sibBase5 = (ACode[i++] & 7) == 5;
    }
    // Worked example: 8B 44 24 08 has ModRM 44, so mod is 1 and rm is 4. Opcode, ModRM and SIB
    // make 3 bytes, the displacement adds 1, and the length is 4.
    switch (mod) {
      case 0:
        // Mod 0 normally has no displacement; rm 5, or rm 6 with 16-bit addresses, is the
        // exception that means a bare address.
        if (adsize ? rm == 6 : rm == 5) disp = adsize ? 2 : 4;
        if (sibBase5) disp = 4;
        break;
      case 1:
        disp = 1;
        break;
      case 2:
        disp = adsize ? 2 : 4;
        break;
      default:
        break;
    }
  }
  const size_t len = i + disp + imm;
  return len <= AAvail ? int(len) : 0;
}

// Fills the saved bytes, the trampoline and the entry jump from a copy of the entry code. On false
// the record may be partly filled, so the caller has to mark it unused, as InstallIntercept does.
bool BuildIntercept(TInterceptInfo& AInfo, const uint8_t* AEntry, size_t AAvail) {
  size_t size = 0;
  // Only whole instructions may be moved, and the jump needs 5 bytes. 8B FF, 55, 8B EC add up to
  // exactly 5; 6A 0C followed by a five-byte push gives 7.
  while (size < 5) {
    const uint8_t* opcode = nullptr;
    const int l = GetInstructionLength(AEntry + size, AAvail - size, &opcode);
    if (l == 0) return false;
    size += size_t(l);
    // The trampoline needs the moved bytes plus a 5-byte jump, thus 21 at most; from offset 38
    // that ends at 59, inside the 64-byte record.
    if (size > 16) return false;
  }
  std::memcpy(AInfo.FunctCode, AEntry, size);
  AInfo.FunctCodeSize = uint8_t(size);
  // The saved instructions in the trampoline; relative branches keep their targets.
  std::memcpy(AInfo.HookBuf, AEntry, size);
  // Code moved to another address needs this difference added to its displacements. With the
  // function at 0x401000 and the trampoline at 0x300026 it is 0x100FDA: a call with displacement
  // 0x10 still reaches 0x401015, now as 0x30002B + 0x100FEA.
  const int32_t moved = int32_t(AInfo.FunctionAddr - AInfo.HookBufAddr);
  for (size_t at = 0; at < size;) {
    const uint8_t* opcode = nullptr;
    // Cannot give 0 here, since the first loop already measured the same instructions; the loop
    // therefore advances on each pass.
    const int l = GetInstructionLength(AInfo.HookBuf + at, size - at, &opcode);
    const size_t o = size_t(opcode - AInfo.HookBuf);
    const uint8_t op = AInfo.HookBuf[o];
    const bool rel32 = op == 0xE8 || op == 0xE9 ||
                       (op == 0x0F && o + 1 < size && (AInfo.HookBuf[o + 1] & 0xF0) == 0x80);
    const bool rel8 = op == 0xEB || (op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3);
    if (rel8) return false;  // a short branch cannot reach its target from the trampoline
    if (rel32) {
      // The displacement is the last four bytes of the instruction, whatever precedes it.
      uint8_t* d = AInfo.HookBuf + at + size_t(l) - 4;
      PutLE32(d, uint32_t(int32_t(GetLE32(d)) + moved));
    }
    at += size_t(l);
  }
  // After the moved instructions the trampoline jumps to the first one left in place. A jump
  // counts from its own end, hence the + 5; the size cancels out, leaving 0x100FD5 for the
  // addresses above.
  AInfo.HookBuf[size] = 0xE9;
  PutLE32(AInfo.HookBuf + size + 1, uint32_t((AInfo.FunctionAddr + Cardinal(size)) -
                                             (AInfo.HookBufAddr + Cardinal(size) + 5)));
  AInfo.HookJMP[0] = 0xE9;
  // With the entry at 0x401000 and the handler at 0x301000 this stores 0xFFEFFFFB, a jump
  // backwards by 0x100005.
  PutLE32(AInfo.HookJMP + 1, uint32_t(AInfo.HookAddr - (AInfo.FunctionAddr + 5)));
  return true;
}

// The mask has one character per hook, counted from 1, and only '1' enables. An empty setting
// enables all; a hook beyond the end of a shorter mask is off, so "101" leaves just hooks 1 and 3.
bool IsTraceHookEnabled(int n) {
  static const String kDefault(45, u'1');
  const String& mask = ShellSettings().KHM.empty() ? kDefault : ShellSettings().KHM;
  return n >= 1 && size_t(n) <= mask.size() && mask[size_t(n - 1)] == u'1';
}

const std::vector<TTraceInfo>& KeyloggerTrace() { return gTrace; }
void ClearKeyloggerTrace() { gTrace.clear(); }
void SetTracePhase(Integer APhase) { gPhase = APhase; }
Integer TracePhase() { return gPhase; }

// Keeps one record per call site, code and phase and counts repeats in it. Exceptions end here, so
// a failure to record does not reach the intercepted call.
void RecordTraceCall(uintptr_t AReturnAddr, Integer ACode, uint32_t AdwData,
                     const String& AstData) {
  try {
    if (gPhase == 0 || EngineContext().KeyloggerTraceSuspend > 0) return;
    // A call through a 32-bit memory address (FF 15 and four address bytes) is 6 bytes long, so
    // for such a call this is the address of the instruction itself.
    const uintptr_t site = AReturnAddr - 6;
    TTraceInfo* e = nullptr;
    for (TTraceInfo& t : gTrace)
      if (t.CallPrt == site && t.Breackpoint == ACode && t.Mode == gPhase) e = &t;
    if (e) {
      ++e->RptCount;
    } else {
      gTrace.push_back(TTraceInfo{site, gPhase, ACode, 1, {}});
      // Taken after the insertion, because growing the vector can move its elements.
      e = &gTrace.back();
    }
    // Lower case and trimming make different spellings of one file name count as a single detail.
    const String st = LowerCase(Trim(AstData));
    if (AdwData != 0 || !st.empty()) {
      for (const TTraceDopInfo& d : e->DopInfo)
        if (d.dwData == AdwData && d.stData == st) return;
      e->DopInfo.push_back({AdwData, st});
    }
  } catch (...) {
  }
}

bool RunKeyloggerTrace() {
  ClearKeyloggerTrace();
  // Only a process the machine lets us trace; the host and images have none.
  if (!IsNTPlatform() || !platform::KeyTraceAvailable()) return false;
  TEngineContext& ctx = EngineContext();
  gPhase = 0;
  // Keeps calls made while the jumps are being written out of the trace.
  ctx.KeyloggerTraceSuspend = 1;
  for (int n = 1; n <= 24; ++n) {
    TInterceptInfo& info = gIntercepts[size_t(n - 1)];
    info = TInterceptInfo();
    if (!IsTraceHookEnabled(n)) continue;
    // Hook 1 gets its trampoline at 0x300026, hook 2 at 0x300066.
    const Cardinal buf = kInterceptArea + 64 * Cardinal(n - 1) + 38;
    if (InstallIntercept(kHooks[n - 1], info, kHandlerArea + 16 * Cardinal(n - 1), buf) &&
        !SetInterceptPatch(info, true)) {
      // The entry was not patched, so the slot is cleared and neither used nor restored later.
      info.FunctionAddr = 0;
      info.FunctCodeSize = 0;
    }
  }
  ctx.KeyloggerTraceSuspend = 0;
  try {
    const std::vector<platform::KeyTraceCall> calls = platform::KeyTraceCalls();
    // Keyboard: 50 passes of the keys T, E, S, T pressed and released; each press reaches the
    // modules that watch the keyboard.
    ResetTracePhase();
    gPhase = 1;
    // Each phase 1 call is delivered 50 * 4 = 200 times, and its record counts them.
    for (int pass = 0; pass < 50; ++pass)
      for (int key = 0; key < 4; ++key) Stimulus(calls, 1);
    platform::NoteKeysTyped();
    // Mouse: 5 passes of a move by (1, 1) and a wheel event.
    ResetTracePhase();
    gPhase = 2;
    // Two events per pass, so each phase 2 call is delivered 10 times.
    for (int pass = 0; pass < 5; ++pass) {
      Stimulus(calls, 2);
      Stimulus(calls, 2);
    }
    // Window events, with recording off (phase 0).
    ResetTracePhase();
    RunWindowStimulus();
    // Messages: WM_USER + 1 to WM_USER + 5 to the application window.
    ResetTracePhase();
    gPhase = 4;
    for (int msg = 1; msg <= 5; ++msg) Stimulus(calls, 4);
  } catch (...) {
  }
  // Reached even after an exception in the stimuli, which is swallowed above, so recording stops
  // and the entry points are restored in that case too.
  gPhase = 0;
  for (int n = 1; n <= 24; ++n) {
    TInterceptInfo& info = gIntercepts[size_t(n - 1)];
    // Must come before the slot is cleared, since it needs the address and the saved size.
    if (IsTraceHookEnabled(n)) SetInterceptPatch(info, false);
    info.FunctionAddr = 0;
    info.FunctCodeSize = 0;
  }
  // Says that the trace ran, not that it found something.
  return true;
}

// Counts a record as the module's if the call site lies from its base to 1000 bytes past its end,
// both included: for base 0x10000000 and size 0x5000 up to 0x100053E8. Empty when there is no such
// record.
String GetModuleTraceResult(uintptr_t ModuleBase, uint32_t ModuleSize) {
  // Points into gTrace, so the trace must not change while the text is being built.
  std::vector<const TTraceInfo*> hits;
  for (const TTraceInfo& t : gTrace)
    if (t.RptCount > 0 && t.CallPrt >= ModuleBase &&
        t.CallPrt <= ModuleBase + uintptr_t(ModuleSize) + 1000)
      hits.push_back(&t);
  if (hits.empty()) return String();
  TStringList lines;
  String phases;
  std::vector<Integer> seen;
  for (const TTraceInfo* t : hits)
    if (std::find(seen.begin(), seen.end(), t->Mode) == seen.end()) {
      seen.push_back(t->Mode);
      if (!phases.empty()) phases += u", ";
      phases += PhaseName(t->Mode);
    }
  lines.Add(u"$QVT0902: " + phases);
  // Collects the different values that key takes from the details of records whose code pick
  // accepts, in order of first appearance.
  auto distinct = [&](auto pick, auto key) {
    std::vector<decltype(key(TTraceDopInfo{}))> done;
    for (const TTraceInfo* t : hits) {
      if (!pick(t->Breackpoint)) continue;
      for (const TTraceDopInfo& d : t->DopInfo) {
        auto k = key(d);
        if (std::find(done.begin(), done.end(), k) != done.end()) continue;
        done.push_back(k);
      }
    }
    return done;
  };
  for (uint32_t wnd : distinct([](Integer c) { return c == 10 || c == 11; },
                               [](const TTraceDopInfo& d) { return d.dwData; })) {
    if (!wnd) continue;
    const win::HWND h = reinterpret_cast<win::HWND>(uintptr_t(wnd));
    // Owner and caption are looked up now, not at the time of the call, so they describe the
    // window's present state.
    const Cardinal pid = GetWindowProcessID(h);
    lines.Add(u"$QVT0702: " + IntToStr(Int64(pid)) + u" " + GetProcessMainModule(pid) +
              u" ($QVT0566 = \"" + GetWindowCaption(h) + u"\")");
  }
  for (const String& f :
       distinct([](Integer c) { return c == 12; }, [](const TTraceDopInfo& d) { return d.stData; }))
    if (!f.empty()) lines.Add(u"$QVT0885: " + f);
  // Code 16 holds the files written to, as code 12 above holds those opened.
  for (const String& f :
       distinct([](Integer c) { return c == 16; }, [](const TTraceDopInfo& d) { return d.stData; }))
    if (!f.empty()) lines.Add(u"$QVT0271: " + f);
  for (uint32_t m : distinct([](Integer c) { return c == 17; },
                             [](const TTraceDopInfo& d) { return d.dwData; })) {
    const String name = ExtractFileName(OwnModuleFileName(m));
    if (!name.empty()) lines.Add(u"$QVT0593: " + name);
  }
  // The remaining codes carry no detail worth listing, so each group gives one line however often
  // it occurred. Codes 1 and 8 have no line of their own and show only through the phases.
  auto any = [&](std::initializer_list<Integer> codes) {
    for (const TTraceInfo* t : hits)
      for (Integer c : codes)
        if (t->Breackpoint == c) return true;
    return false;
  };
  if (any({3, 6, 9})) lines.Add(u"$QVT0198");
  if (any({7})) lines.Add(u"$QVT0590");
  if (any({2})) lines.Add(u"$QVT0589");
  if (any({14})) lines.Add(u"$QVT0587");
  if (any({15})) lines.Add(u"$QVT0588");
  if (any({4, 5})) lines.Add(u"$QVT0591");
  if (any({18})) lines.Add(u"$QVT0592");
  String text;
  for (int i = 0; i < lines.Count(); ++i) {
    if (i) text += u"\r\n";
    text += lines[i];
  }
  return TranslateStr(text);
}
