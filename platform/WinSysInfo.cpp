/*
 * Answers three list classes of the native system query by building the whole reply as a byte
 * vector and copying it to the caller's buffer. QuerySystemListClass picks the builder for the
 * class, and Answer reports the length and does the copy. The module and handle lists need the
 * machine's ini, while the process list does without it. Process name addresses are patched into
 * the caller's buffer after the copy, since their values depend on where that buffer lies.
 */
#include "platform/WinSysInfo.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SimDevices.h"
#include "platform/SimIni.h"
#include "platform/WinProcess.h"

namespace platform {

namespace {

using win::NTSTATUS;
using win::ULONG;

constexpr size_t kProcessRecord = 184;
constexpr size_t kThreadRecord = 64;
constexpr size_t kModuleRecord = 284;
constexpr size_t kHandleRecord = 16;

// The needed length is stored before the size check, so a caller can ask with length 0, allocate
// and call again. A null buffer is reported only once the length is large enough.
NTSTATUS Answer(const std::vector<uint8_t>& data, win::PVOID buf, ULONG len, ULONG* ret) {
  if (ret) *ret = ULONG(data.size());
  if (len < data.size()) return win::STATUS_INFO_LENGTH_MISMATCH;
  if (!buf) return win::STATUS_INVALID_PARAMETER;
  std::memcpy(buf, data.data(), data.size());
  return win::STATUS_SUCCESS;
}

const SimIni::Section* ProcessSection(const SimIni& ini, uint32_t pid) {
  // The first matching section wins, and one without a PID key counts as pid 0. The result points
  // into ini.
  for (const SimIni::Section& s : ini.Sections())
    if ((SameName(s.name, u"Process") || StartsWithName(s.name, u"Process.")) &&
        uint32_t(SimIni::Num(s, u"PID", 0)) == pid)
      return &s;
  return nullptr;
}

// Class 5. The name addresses are filled in once the buffer they point into is known.
std::vector<uint8_t> ProcessList(std::vector<std::pair<size_t, size_t>>& names) {
  std::vector<ProcessEntry> all = Processes(false);
  ProcessEntry idle;
  idle.pid = 0;
  idle.threads = 1;
  all.insert(all.begin(), idle);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < all.size(); ++i) {
    const ProcessEntry& e = all[i];
    const size_t start = out.size();
    const size_t threads = std::min<size_t>(e.threads, 256);
    String name = e.exeName.substr(0, 255);
    size_t size = kProcessRecord + threads * kThreadRecord + (name.size() + 1) * 2;
    // Rounding up keeps the next record on an 8-byte boundary: 3 threads and an 8-letter name need
    // 184 + 192 + 18 = 394 bytes, stored as 400.
    size = (size + 7) & ~size_t(7);
    out.resize(start + size, 0);
    uint8_t* r = &out[start];
    PutLE32(r + 4, uint32_t(threads));
    if (!name.empty()) {
      PutLE16(r + 56, uint16_t(name.size() * 2));
      PutLE16(r + 58, uint16_t(name.size() * 2 + 2));
      const size_t text = start + kProcessRecord + threads * kThreadRecord;
      for (size_t k = 0; k < name.size(); ++k) PutLE16(&out[text + 2 * k], uint16_t(name[k]));
      // Kept as offsets, because out may move while it grows and its bytes end up in another
      // buffer.
      names.push_back({start + 60, text});
    }
    r = &out[start];
    PutLE32(r + 64, 8);
    PutLE32(r + 68, e.pid);
    PutLE32(r + 72, e.parentPid);
    if (i + 1 < all.size()) PutLE32(r, uint32_t(size));
  }
  return out;
}

void PutModule(std::vector<uint8_t>& out, uint32_t base, uint32_t size, const String& path) {
  const size_t at = out.size();
  out.resize(at + kModuleRecord, 0);
  uint8_t* r = &out[at];
  PutLE32(r + 8, base);
  PutLE32(r + 12, size);
  PutLE16(r + 24, 1);
  std::string ansi;
  // Cutting at 255 characters leaves a closing zero in the 256-byte path field. Characters from
  // 0x100 up become '?', so each character takes one byte.
  for (char16_t c : path.substr(0, 255)) ansi += c < 0x100 ? char(c) : '?';
  size_t leaf = ansi.find_last_of('\\');
  // The default kernel path has its last backslash at index 20, so 21 is stored; a path without
  // one gives 0.
  PutLE16(r + 26, uint16_t(leaf == std::string::npos ? 0 : leaf + 1));
  std::memcpy(r + 28, ansi.data(), ansi.size());
}

std::vector<uint8_t> ModuleList(const SimIni& ini) {
  std::vector<uint8_t> out(4, 0);
  uint32_t count = 1;
  PutModule(out, uint32_t(ini.Num(u"Kernel", u"KernelBase", 0x804D7000)),
            uint32_t(ini.Num(u"Kernel", u"KernelSize", 0x1F8000)),
            ini.Str(u"Kernel", u"KernelFile", u"\\SystemRoot\\system32\\ntoskrnl.exe"));
  std::vector<DriverEntry> drivers = Drivers();
  for (size_t i = 0; i < drivers.size(); ++i) {
    String key = u"Driver" + UTF8ToString(std::to_string(i + 1)) + u".Size";
    PutModule(out, uint32_t(drivers[i].base), uint32_t(ini.Num(u"Drivers", key, 0x10000)),
              drivers[i].fileName);
    ++count;
  }
  PutLE32(&out[0], count);
  return out;
}

std::vector<uint8_t> HandleTable(const Machine& m, const SimIni& ini) {
  std::vector<std::pair<uint32_t, uint32_t>> owners;  // pid, handle count
  for (const ProcessEntry& e : Processes(false)) {
    const SimIni::Section* s = ProcessSection(ini, e.pid);
    // The upper bound keeps handle values within 16 bits: the 4096th handle is 4 * 4096 = 16384.
    owners.push_back(
        {e.pid, uint32_t(std::clamp<int64_t>(s ? SimIni::Num(*s, u"Handles", 2) : 2, 0, 4096))});
  }
  if (SimKernel* k = SimKernelOf(m)) {
    std::lock_guard g(k->mu);
    for (const SimKernelProcess& p : k->hiddenProcesses) owners.push_back({p.pid, 1});
  }
  std::vector<uint8_t> out(4, 0);
  uint32_t count = 0;
  for (auto [pid, n] : owners)
    for (uint32_t h = 0; h < n; ++h) {
      const size_t at = out.size();
      out.resize(at + kHandleRecord, 0);
      PutLE32(&out[at], pid);
      out[at + 4] = 28;  // a file object
      PutLE16(&out[at + 6], uint16_t(4 * (h + 1)));
      // count runs on across owners, so each entry gets its own object address; the third is
      // 0x82400080.
      PutLE32(&out[at + 8], 0x82400000u + 0x40u * count);
      PutLE32(&out[at + 12], 0x0012019F);
      ++count;
    }
  PutLE32(&out[0], count);
  return out;
}

}  // namespace

bool QuerySystemListClass(ULONG cls, win::PVOID buf, ULONG len, ULONG* ret, NTSTATUS& status) {
  // For other classes status and *ret stay untouched, so the caller can handle them itself.
  if (cls != win::SystemProcessInformation && cls != win::SystemModuleInformation &&
      cls != win::SystemHandleInformation)
    return false;
  if (ret) *ret = 0;
  Machine& m = Current();
  auto ini = SimIni::Of(m);
  // This test also guards the uses of *ini below: past it, ini can be null only for the process
  // list.
  if (m.kind == MachineKind::Image || (!ini && cls != win::SystemProcessInformation)) {
    status = win::STATUS_NOT_IMPLEMENTED;
    return true;
  }
  if (cls == win::SystemProcessInformation) {
    std::vector<std::pair<size_t, size_t>> names;
    std::vector<uint8_t> data = ProcessList(names);
    status = Answer(data, buf, len, ret);
    // Success means buf is not null and holds the whole reply, so both offsets of each pair lie
    // inside it.
    if (status == win::STATUS_SUCCESS) {
      auto* b = static_cast<uint8_t*>(buf);
      for (auto [field, text] : names)
        PutLE32(b + field, uint32_t(reinterpret_cast<uintptr_t>(b + text)));
    }
  } else if (cls == win::SystemModuleInformation) {
    status = Answer(ModuleList(*ini), buf, len, ret);
  } else {
    status = Answer(HandleTable(m, *ini), buf, len, ret);
  }
  return true;
}

}  // namespace platform
