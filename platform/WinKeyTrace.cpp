/*
 * Answers which keyboard, mouse and message calls the modules of the own process make, as the
 * simulated machine's ini describes them. KeyTraceCalls finds the process's section by PID, walks
 * its numbered module entries and matches each against the process's module list, so that every
 * parsed call gets an address inside its module. NoteKeysTyped and KeysTyped share a set of
 * machine ids under g_mu, so the mark belongs to one machine instance and not to the whole
 * program.
 */
#include "platform/WinKeyTrace.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/Machine.h"
#include "platform/SimIni.h"
#include "platform/WinProcess.h"
#include "rtl/SysUtils.h"

namespace platform {

namespace {

std::mutex g_mu;
std::set<uint64_t> g_typed;  // machines (instanceId) whose own process received input

const SimIni::Section* OwnSection(const SimIni& ini, uint32_t self) {
  for (const SimIni::Section& s : ini.Sections()) {
    const bool process = SameText(s.name, u"Process") ||
                         (s.name.size() > 8 && SameText(s.name.substr(0, 8), u"Process."));
    if (process && uint32_t(SimIni::Num(s, u"PID", 0)) == self) return &s;
  }
  return nullptr;
}

// One "[phase:]Function[ argument]" item.
bool ParseCall(String item, KeyTraceCall& c) {
  item = Trim(item);
  if (item.size() > 2 && item[1] == u':' && item[0] >= u'1' && item[0] <= u'4') {
    c.phase = item[0] - u'0';
    item = Trim(item.substr(2));
  }
  const size_t blank = item.find(u' ');
  // The first blank ends the name and the rest is the argument, inner blanks kept: "4:SendMessageW
  // 0x10010" gives phase 4, SendMessageW and 0x10010.
  const String name = blank == String::npos ? item : item.substr(0, blank);
  if (name.empty()) return false;
  // The name is narrowed to char below, so an item with a non-ASCII name is dropped whole.
  for (char16_t ch : name)
    if (ch > 0x7F) return false;
  c.function.assign(name.begin(), name.end());
  c.argument = blank == String::npos ? String() : Trim(item.substr(blank + 1));
  return true;
}

}  // namespace

bool KeyTraceAvailable() {
  Machine& m = Current();
  if (m.kind != MachineKind::Simulated) return false;
  ProcessEntry self;
  return FindProcess(win::GetCurrentProcessId(), self, false);
}

std::vector<KeyTraceCall> KeyTraceCalls() {
  std::vector<KeyTraceCall> out;
  Machine& m = Current();
  if (m.kind != MachineKind::Simulated) return out;
  auto ini = SimIni::Of(m);
  ProcessEntry self;
  if (!ini || !FindProcess(win::GetCurrentProcessId(), self, true)) return out;
  const SimIni::Section* s = OwnSection(*ini, self.pid);
  if (!s) return out;
  for (int i = 1; i < 1025; ++i) {
    const String key = u"Module" + IntToStr(i);
    String path, calls;
    // Numbering must have no gaps: with Module1 and Module3 alone, Module3 is not read.
    if (!SimIni::Get(*s, key, path)) break;
    if (!SimIni::Get(*s, key + u".KeyTrace", calls) || Trim(calls).empty()) continue;
    const ProcessModule* mod = nullptr;
    for (const ProcessModule& pm : self.modules)
      if (SameText(Trim(pm.path), Trim(path))) mod = &pm;
    if (!mod || mod->size == 0) continue;
    int n = 0;
    size_t from = 0;
    while (from <= calls.size()) {
      size_t to = calls.find(u';', from);
      if (to == String::npos) to = calls.size();
      KeyTraceCall c;
      if (ParseCall(calls.substr(from, to - from), c)) {
        // Call sites 16 bytes apart from 0x1000 on, kept inside the module.
        uint64_t offset = 0x1000 + 0x10 * uint64_t(n++);
        // With a size of 0x1008 the first site would end at 0x1010, so it wraps to 0x1000 % 0xFF8
        // = 8 and the return address is base + 0xE.
        if (offset + 0x10 > mod->size) offset = mod->size > 0x10 ? (offset % (mod->size - 0x10)) : 0;
        c.returnAddress = mod->base + offset + 6;
        out.push_back(std::move(c));
      }
      from = to + 1;
    }
  }
  return out;
}

void NoteKeysTyped() {
  std::lock_guard<std::mutex> g(g_mu);
  g_typed.insert(Current().instanceId);
}

bool KeysTyped() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_typed.count(Current().instanceId) > 0;
}

}  // namespace platform
