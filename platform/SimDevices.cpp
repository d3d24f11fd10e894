/*
 * Simulates the kernel side of a machine described by ini text: sparse 32-bit memory, service and
 * interrupt tables, driver tables and processes, with the devices through which a program reaches
 * them. AttachSimDevices installs the open hook, which finds or builds the machine's SimKernel,
 * matches the wanted name against the loaded drivers' links and returns a handle to a SimDevice.
 * IoControl then decodes each request and passes it to the handler for the device's kind. The
 * devices of one machine share one SimKernel, so a change made through one shows in the others;
 * its mu guards the requests, while g_mu guards the table of kernels.
 */
#include "platform/SimDevices.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/PathMap.h"
#include "platform/SimIni.h"
#include "platform/WinFile.h"
#include "platform/WinNative.h"
#include "platform/WinProcess.h"
#include "platform/WinVolume.h"

namespace platform {

namespace {

using win::ERROR_ACCESS_DENIED;
using win::ERROR_FILE_NOT_FOUND;
using win::ERROR_INSUFFICIENT_BUFFER;
using win::ERROR_INVALID_FUNCTION;
using win::ERROR_INVALID_PARAMETER;
constexpr uint32_t ERROR_NOACCESS = 998;

// n must lie in 1..31, since a shift by 32 is undefined; the callers pass 13 and 5.
uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

String Upper(StringView s) {
  String r(s);
  for (auto& c : r) c = FoldChar(c);
  return r;
}

// Link names as the images carry them ("\\.\Name", "\DosDevices\Name", "\??\Name" or "Name").
String LinkTail(const std::string& link) {
  String s;
  for (unsigned char c : link) s += char16_t(c);
  // At most one prefix is removed. "\\.\\Name" loses "\\.\" here and its remaining backslash in
  // the loop below, leaving "Name".
  for (StringView pre : {StringView(u"\\\\.\\"), StringView(u"\\DosDevices\\"),
                         StringView(u"\\??\\"), StringView(u"\\\\\\\\.\\\\")}) {
    if (s.size() > pre.size() && SameName(StringView(s).substr(0, pre.size()), pre)) {
      s.erase(0, pre.size());
      break;
    }
  }
  // The main driver's default link is spelt with two backslashes after the dot.
  while (!s.empty() && s[0] == u'\\') s.erase(0, 1);
  return s;
}

// Characters that are no hex digits are skipped and a last unpaired digit is dropped: "DE AD-b"
// gives DE AD. A "0x" prefix would add its 0 as a digit and shift the pairs.
std::vector<uint8_t> HexBytes(const String& text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char16_t c : text) {
    int v = -1;
    if (c >= u'0' && c <= u'9')
      v = c - u'0';
    else if (c >= u'a' && c <= u'f')
      v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      v = c - u'A' + 10;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// Blanks are dropped even inside a part, and empty parts are kept so that positions hold: "1,,3"
// gives three parts and an empty text one.
std::vector<String> SplitComma(const String& s) {
  std::vector<String> out;
  String cur;
  for (char16_t c : s) {
    if (c == u',') {
      out.push_back(cur);
      cur.clear();
    } else if (c != u' ' && c != u'\t') {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// def is used only when the text does not parse; a wider number keeps its low 32 bits.
uint32_t Num32(const String& s, uint32_t def) {
  int64_t v = 0;
  return SimIni::ParseNumber(s, v) ? uint32_t(v) : def;
}

// A region replaces the one with the same start address. One that starts inside a larger region
// hides the tail of that region, because Read and Write look only at the nearest start at or below
// the address.
void PutRegion(SimKernel& k, uint32_t addr, std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  k.memory[addr] = std::move(bytes);
}

// Builds the tables in an order that matters: the entry count must be final before the table is
// laid out, and the ini's raw memory comes after the tables. Settings that are absent keep
// SimKernel's own initial values.
std::unique_ptr<SimKernel> MakeKernel(const SimIni& ini) {
  auto k = std::make_unique<SimKernel>();
  k->keServiceTable = uint32_t(ini.Num(u"Kernel", u"KeServiceTable", k->keServiceTable));
  k->serviceTable = uint32_t(ini.Num(u"Kernel", u"ServiceTable", k->serviceTable));
  k->sysenterEip = uint32_t(ini.Num(u"Kernel", u"SysenterEip", k->sysenterEip));
  k->idtBase = uint32_t(ini.Num(u"Kernel", u"IdtBase", k->idtBase));
  k->idtLimit = uint16_t(ini.Num(u"Kernel", u"IdtLimit", k->idtLimit));
  k->pdnDevice = ini.Num(u"Kernel", u"PDNDevice", 0) != 0;
  const uint32_t kernelBase = uint32_t(ini.Num(u"Kernel", u"KernelBase", 0x804D7000));

  // Service entries: Service<n>= where given, else inside the kernel image.
  std::vector<uint32_t> services;
  uint32_t count = uint32_t(std::clamp<int64_t>(ini.Num(u"Kernel", u"ServiceCount", 284), 0, 4096));
  if (const SimIni::Section* s = ini.Find(u"Kernel"))
    for (auto& [key, value] : s->entries) {
      // ServiceTable and ServiceCount share the prefix; they drop out because their tails are no
      // numbers.
      if (key.size() <= 7 || !SameName(StringView(key).substr(0, 7), u"Service")) continue;
      int64_t n = 0;
      if (!SimIni::ParseNumber(StringView(key).substr(7), n) || n < 0 || n >= 4096) continue;
      // The first pass only finds the size: Service300= with a ServiceCount of 284 raises count to
      // 301, and entries 284 to 299 get computed addresses.
      if (uint32_t(n) >= count) count = uint32_t(n) + 1;
    }
  services.resize(count);
  // With the default base, entry 2 is 0x804D7000 + 0x1000 + 0x80 = 0x804D8080.
  for (uint32_t i = 0; i < count; ++i) services[i] = kernelBase + 0x1000 + i * 0x40;
  if (const SimIni::Section* s = ini.Find(u"Kernel"))
    for (auto& [key, value] : s->entries) {
      if (key.size() <= 7 || !SameName(StringView(key).substr(0, 7), u"Service")) continue;
      int64_t n = 0;
      if (!SimIni::ParseNumber(StringView(key).substr(7), n) || n < 0 || n >= int64_t(count))
        continue;
      // A value that does not parse leaves the computed address in place.
      services[size_t(n)] = Num32(value, services[size_t(n)]);
    }
  k->serviceCount = count;
  std::vector<uint8_t> table(size_t(count) * 4);
  for (uint32_t i = 0; i < count; ++i) PutLE32(&table[i * 4], services[i]);
  PutRegion(*k, k->serviceTable, std::move(table));
  // The descriptor holds the table's address, a zero, the entry count and the address just after
  // the table; with 284 entries that is 1136 bytes past its start.
  std::vector<uint8_t> sdt(16, 0);
  PutLE32(&sdt[0], k->serviceTable);
  PutLE32(&sdt[8], count);
  PutLE32(&sdt[12], k->serviceTable + count * 4);
  PutRegion(*k, k->keServiceTable, std::move(sdt));

  // The IDT: 8-byte interrupt gates, handlers Int<n>= or inside the kernel image.
  std::vector<uint8_t> idt(size_t(k->idtLimit) + 1, 0);
  for (size_t i = 0; i + 8 <= idt.size(); i += 8) {
    String v, key = u"Int";
    for (char c : std::to_string(i / 8)) key += char16_t(c);
    uint32_t handler = kernelBase + 0x2000 + uint32_t(i / 8) * 0x10;
    if (ini.Get(u"Kernel", key, v)) handler = Num32(v, handler);
    // An x86 gate splits the handler's address: 0x804D9030 puts 0x9030 in bytes 0 and 1 and 0x804D
    // in bytes 6 and 7. Between them go code selector 8 and the type byte of a present 32-bit
    // interrupt gate.
    PutLE16(&idt[i], uint16_t(handler & 0xFFFF));
    PutLE16(&idt[i + 2], 8);
    idt[i + 5] = 0x8E;
    PutLE16(&idt[i + 6], uint16_t(handler >> 16));
  }
  PutRegion(*k, k->idtBase, std::move(idt));

  // [KernelMemory] <address>=<hex bytes>; later entries replace earlier ones at the same address.
  if (const SimIni::Section* s = ini.Find(u"KernelMemory"))
    for (auto& [key, value] : s->entries) {
      int64_t a = 0;
      // An entry at the start address of one of the tables above replaces that whole table, not
      // just its first bytes.
      if (SimIni::ParseNumber(key, a)) PutRegion(*k, uint32_t(a), HexBytes(value));
    }
  // [KernelIrp] \Driver\Name=<28 addresses, comma separated; missing ones 0>
  if (const SimIni::Section* s = ini.Find(u"KernelIrp"))
    for (auto& [key, value] : s->entries) {
      std::array<uint32_t, 28> t{};
      auto parts = SplitComma(value);
      for (size_t i = 0; i < parts.size() && i < 28; ++i) t[i] = Num32(parts[i], 0);
      // The key is folded because request 0x80A folds the name it looks up.
      k->irpTables[Upper(key)] = t;
    }
  // Processes only the kernel knows.
  uint32_t slot = 0;
  for (const auto& sec : ini.Sections()) {
    if (!SameName(StringView(sec.name).substr(0, 14), u"KernelProcess.") &&
        !SameName(sec.name, u"KernelProcess"))
      continue;
    SimKernelProcess p;
    p.pid = uint32_t(SimIni::Num(sec, u"PID", 0));
    // slot advances for each section, even one that sets EProcess itself, so a default depends on
    // the section's position: the first is 0x82000000, the second 0x82000100.
    p.eprocess = uint32_t(SimIni::Num(sec, u"EProcess", 0x82000000u + 0x100u * slot++));
    String name;
    SimIni::Get(sec, u"Name", name);
    // Fifteen characters leave room for a terminator in the 16-byte name field of the Monitor's
    // process record.
    for (char16_t c : name.substr(0, 15)) p.name += c < 0x80 ? char(c) : '?';
    SimIni::Get(sec, u"FullName", p.fullName);
    // Marks a process without a counterpart among the machine's processes; the kill request then
    // only records its pid.
    p.hidden = true;
    k->hiddenProcesses.push_back(std::move(p));
  }
  return k;
}

std::mutex g_mu;
// Entries are added and not removed, so the raw pointers that SimDevice keeps stay valid as long
// as this map lives.
std::map<uint64_t, std::unique_ptr<SimKernel>> g_kernels;  // by Machine::instanceId

enum class DeviceKind { Main, PDN, Guard, Monitor, BootCleaner };

// kind is set only when true is returned. PDN has no driver name here, since OpenSimDevice picks
// it by a setting of the kernel.
bool KindOf(const std::string& driverName, DeviceKind& kind) {
  String n = Upper(String(driverName.begin(), driverName.end()));
  if (n == u"QVT")
    kind = DeviceKind::Main;
  else if (n == u"QVTSG")
    kind = DeviceKind::Guard;
  else if (n == u"QVTRK")
    kind = DeviceKind::Monitor;
  else if (n == u"QVTBC")
    kind = DeviceKind::BootCleaner;
  else
    return false;
  return true;
}

String Utf16Of(const uint8_t* p, uint32_t bytes) {
  String s;
  // Stops at the first NUL and ignores an odd last byte. With bytes 0 the pointer is not touched,
  // so it may be null.
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c = char16_t(GetLE16(p + i));
    if (!c) break;
    s += c;
  }
  return s;
}

// Writes up to maxChars characters and a terminator into a zeroed block of blockBytes.
uint32_t PutUtf16(uint8_t* out, uint32_t outSize, uint32_t blockBytes, const String& s) {
  if (outSize < blockBytes) return ERROR_INSUFFICIENT_BUFFER;
  std::memset(out, 0, blockBytes);
  // One character is kept back for the terminator: a block of 34 bytes takes 16 characters, one of
  // 1002 takes 500.
  size_t n = std::min<size_t>(s.size(), blockBytes / 2 - 1);
  for (size_t i = 0; i < n; ++i) PutLE16(out + i * 2, s[i]);
  return 0;
}

// The object behind an open handle. It carries no state of its own beyond its kind, so two handles
// to one device behave alike.
class SimDevice : public IoControlObject {
 public:
  SimDevice(DeviceKind kind, SimKernel* kernel) : kind_(kind), k_(kernel) {}

  uint32_t IoControl(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                     uint32_t outSize, uint32_t& returned) override {
    returned = 0;
    {
      // Requests are logged before any check, refused ones too, and both lists grow together so
      // that equal indices belong to one request. The lock ends with this block because the
      // handlers take it again.
      std::lock_guard g(k_->mu);
      k_->requests.push_back(code);
      k_->requestSizes.push_back(inSize);
    }
    // Only control codes with device type 0x22, buffered transfer and no access bits pass. The
    // function number sits in bits 2 to 13: 0x00222000 gives 0x800.
    if ((code & 0xFFFFC003u) != 0x00220000u) return ERROR_INVALID_FUNCTION;
    uint32_t fn = (code >> 2) & 0xFFF;
    // A null buffer is accepted with size 0, so the handlers must check the size before they read
    // or write.
    if (inSize && !in) return ERROR_INVALID_PARAMETER;
    if (outSize && !out) return ERROR_INVALID_PARAMETER;
    switch (kind_) {
      case DeviceKind::Main:
        return Main(fn, in, inSize, out, outSize, returned);
      case DeviceKind::PDN:
        if (fn < 0x810) return ERROR_INVALID_FUNCTION;
        // This device offers Main's functions 16 numbers higher: 0x816 here is Main's 0x806.
        return Main(fn - 16, in, inSize, out, outSize, returned);
      case DeviceKind::Guard:
        return Guard(fn, in, inSize);
      case DeviceKind::Monitor:
        return Monitor(fn, in, inSize, out, outSize, returned);
      case DeviceKind::BootCleaner:
        break;
    }
    return ERROR_INVALID_FUNCTION;
  }

 private:
  static uint32_t Reply32(uint8_t* out, uint32_t outSize, uint32_t v, uint32_t& returned) {
    if (outSize < 4) return ERROR_INSUFFICIENT_BUFFER;
    PutLE32(out, v);
    // returned is set only on success; IoControl has already cleared it for the failing paths.
    returned = 4;
    return 0;
  }

  uint32_t Main(uint32_t fn, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                uint32_t& returned) {
    std::lock_guard g(k_->mu);
    switch (fn) {
      case 0x800:
        return Reply32(out, outSize, k_->keServiceTable, returned);
      case 0x801:
        return Reply32(out, outSize, k_->serviceTable, returned);
      case 0x802:
        return Reply32(out, outSize, k_->serviceCount, returned);
      case 0x803: {
        if (inSize < 4) return ERROR_INVALID_PARAMETER;
        uint32_t n = GetLE32(in);
        if (n >= k_->serviceCount) return ERROR_INVALID_PARAMETER;
        uint8_t entry[4];
        // The entry is read from simulated memory, so changes made by 0x804 or by the raw write
        // 0x807 are seen.
        if (!k_->Read(k_->serviceTable + n * 4, 4, entry)) return ERROR_NOACCESS;
        return Reply32(out, outSize, GetLE32(entry), returned);
      }
      case 0x804: {
        if (inSize < 8) return ERROR_INVALID_PARAMETER;
        uint32_t n = GetLE32(in), ptr = GetLE32(in + 4);
        if (n >= k_->serviceCount) return ERROR_INVALID_PARAMETER;
        uint8_t b[4];
        PutLE32(b, ptr);
        return k_->Write(k_->serviceTable + n * 4, b, 4) ? 0 : ERROR_NOACCESS;
      }
      case 0x805: {
        String name = Utf16Of(in, inSize);
        if (name.empty()) return ERROR_INVALID_PARAMETER;
        String path = name;
        if (path.size() > 4 && path.compare(0, 4, u"\\??\\") == 0) path.erase(0, 4);
        // The kernel deletes without regard to the program's share modes or attributes.
        win::SetFileAttributesW(path.c_str(), 0x80);
        if (!win::DeleteFileW(path.c_str())) return win::GetLastError();
        k_->deletedFiles.push_back(path);
        return 0;
      }
      case 0x806:
      case 0x812: {
        if (inSize < 8) return ERROR_INVALID_PARAMETER;
        uint32_t addr = GetLE32(in), size = GetLE32(in + 4);
        // Checked before Read, which knows nothing of the size of out.
        if (size > outSize) return ERROR_INSUFFICIENT_BUFFER;
        if (!k_->Read(addr, size, out)) return ERROR_NOACCESS;
        returned = size;
        return 0;
      }
      case 0x807: {
        if (inSize < 8) return ERROR_INVALID_PARAMETER;
        uint32_t addr = GetLE32(in), size = GetLE32(in + 4);
        // The subtraction cannot wrap, as inSize is at least 8 here; size + 8 could, for example
        // 0xFFFFFFFC + 8 gives 4.
        if (size > inSize - 8) return ERROR_INVALID_PARAMETER;
        return k_->Write(addr, in + 8, size) ? 0 : ERROR_NOACCESS;
      }
      case 0x808:
        return Reply32(out, outSize, k_->sysenterEip, returned);
      case 0x810:
        if (inSize < 4) return ERROR_INVALID_PARAMETER;
        k_->sysenterEip = GetLE32(in);
        return 0;
      case 0x811:
        if (outSize < 6) return ERROR_INSUFFICIENT_BUFFER;
        // The layout is that of the x86 SIDT instruction: a 16-bit limit, then the 32-bit base.
        PutLE16(out, k_->idtLimit);
        PutLE32(out + 2, k_->idtBase);
        returned = 6;
        return 0;
      case 0x809:
        if (inSize < 16) return ERROR_INVALID_PARAMETER;
        // Only a request that carries the caller's own pid and a matching check word is accepted;
        // each refusal is counted. A repeated handshake adds the pid again.
        if (!SimMainHandshakeValid(in, win::GetCurrentProcessId())) {
          ++k_->handshakeFailures;
          return ERROR_ACCESS_DENIED;
        }
        k_->mainTrusted.push_back(GetLE32(in));
        return 0;
      case 0x80A: {
        String name = Upper(Utf16Of(in, inSize));
        auto it = k_->irpTables.find(name);
        if (it == k_->irpTables.end()) return ERROR_FILE_NOT_FOUND;
        // 112 is 28 addresses of 4 bytes. The name is looked up first, so an unknown driver is
        // reported even when the buffer is too small.
        if (outSize < 112) return ERROR_INSUFFICIENT_BUFFER;
        for (size_t i = 0; i < 28; ++i) PutLE32(out + i * 4, it->second[i]);
        returned = 112;
        return 0;
      }
    }
    return ERROR_INVALID_FUNCTION;
  }

  uint32_t Guard(uint32_t fn, const uint8_t* in, uint32_t inSize) {
    std::lock_guard g(k_->mu);
    // The size is tested before the function number, so an unknown function with short input
    // answers ERROR_INVALID_PARAMETER.
    if (inSize < 4) return ERROR_INVALID_PARAMETER;
    uint32_t v = GetLE32(in);
    switch (fn) {
      case 0x810:
        // 0x810 replaces the whole trusted list with one value, while 0x811 adds to it without
        // duplicates.
        k_->sgTrusted.assign(1, v);
        return 0;
      case 0x811:
        if (std::find(k_->sgTrusted.begin(), k_->sgTrusted.end(), v) == k_->sgTrusted.end())
          k_->sgTrusted.push_back(v);
        return 0;
      case 0x815:
        // Only the value 1 allows unloading, and any other withdraws it; the restriction below is
        // switched on by any nonzero value.
        k_->sgUnloadAllowed = v == 1;
        return 0;
      case 0x816:
        k_->sgRestricted = v != 0;
        return 0;
    }
    return ERROR_INVALID_FUNCTION;
  }

  // The kernel's process list: the machine's processes, then those only the kernel holds.
  std::vector<SimKernelProcess> Snapshot() {
    std::vector<SimKernelProcess> list;
    uint32_t n = 0;
    for (const ProcessEntry& e : Processes(false)) {
      SimKernelProcess s;
      s.pid = e.pid;
      // The address follows from the position in the list, so a process may get a different one in
      // a later snapshot. The caller holds the kernel's lock.
      s.eprocess = 0x81000000u + 0x100u * n++;
      for (char16_t c : e.exeName.substr(0, 15)) s.name += c < 0x80 ? char(c) : '?';
      s.fullName = e.image;
      list.push_back(std::move(s));
    }
    for (const SimKernelProcess& p : k_->hiddenProcesses) {
      // A hidden process has no real one that could end, so the recorded kill is what removes it
      // from the next list.
      auto gone = std::find(k_->killedProcesses.begin(), k_->killedProcesses.end(), p.pid);
      if (gone != k_->killedProcesses.end()) continue;
      list.push_back({p.pid, p.eprocess, p.name, p.fullName, true});
    }
    // 256 is the number of records that request 0x801 returns. Hidden processes come last and are
    // the first to be cut off.
    if (list.size() > 256) list.resize(256);
    return list;
  }

  uint32_t Monitor(uint32_t fn, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                   uint32_t& returned) {
    std::lock_guard g(k_->mu);
    // Requests name a process by its index in the last list taken. The list is renewed only by
    // 0x801, or taken on first use, so indices keep their meaning between requests even after a
    // kill. The pointer handed out is good only while the lock is held.
    auto slotOf = [&](const SimKernelProcess*& s) -> uint32_t {
      if (inSize < 4) return ERROR_INVALID_PARAMETER;
      if (!k_->monitorListTaken) k_->monitorList = Snapshot(), k_->monitorListTaken = true;
      uint32_t i = GetLE32(in);
      if (i >= k_->monitorList.size()) return ERROR_INVALID_PARAMETER;
      s = &k_->monitorList[i];
      return 0;
    };
    const SimKernelProcess* s = nullptr;
    switch (fn) {
      case 0x801: {
        if (outSize < 8192) return ERROR_INSUFFICIENT_BUFFER;
        k_->monitorList = Snapshot();
        k_->monitorListTaken = true;
        std::memset(out, 0, 8192);
        for (size_t i = 0; i < 256; ++i) {
          uint8_t* r = out + i * 32;
          if (i >= k_->monitorList.size()) {
            // Unused records are marked by this pid, as a zeroed one could pass for pid 0.
            PutLE32(r, 0xFFFFFFFFu);
            continue;
          }
          PutLE32(r, k_->monitorList[i].pid);
          PutLE32(r + 4, k_->monitorList[i].eprocess);
          std::memcpy(r + 8, k_->monitorList[i].name.data(),
                      std::min<size_t>(k_->monitorList[i].name.size(), 15));
          // The cap keeps len + 2, stored below as the maximum length, within 16 bits.
          uint32_t len = uint32_t(std::min<size_t>(k_->monitorList[i].fullName.size() * 2, 0xFFFC));
          PutLE16(r + 24, uint16_t(len));
          PutLE16(r + 26, uint16_t(len + 2));
          // Only an address derived from the process is reported here; the text of the full name
          // comes from request 0x804.
          PutLE32(r + 28, k_->monitorList[i].eprocess + 0x1000);
        }
        returned = 8192;
        return 0;
      }
      case 0x802:
        if (uint32_t e = slotOf(s)) return e;
        return Reply32(out, outSize, s->pid, returned);
      case 0x803: {
        if (uint32_t e = slotOf(s)) return e;
        String n(s->name.begin(), s->name.end());
        if (uint32_t e = PutUtf16(out, outSize, 34, n)) return e;
        returned = 34;
        return 0;
      }
      case 0x804: {
        if (uint32_t e = slotOf(s)) return e;
        if (uint32_t e = PutUtf16(out, outSize, 1002, s->fullName)) return e;
        returned = 1002;
        return 0;
      }
      case 0x805: {
        if (uint32_t e = slotOf(s)) return e;
        // The calling process is refused before anything is ended.
        if (s->pid == win::GetCurrentProcessId()) return ERROR_ACCESS_DENIED;
        if (!s->hidden) {
          win::HANDLE h = win::OpenProcess(win::PROCESS_TERMINATE, win::FALSE, s->pid);
          if (!h) return win::GetLastError();
          win::BOOL ok = win::TerminateProcess(h, 0);
          // Taken before CloseHandle, which may change the last error.
          uint32_t e = win::GetLastError();
          win::CloseHandle(h);
          if (!ok) return e;
        }
        k_->killedProcesses.push_back(s->pid);
        return 0;
      }
      case 0x806: {
        // 8200 bytes are 1025 pairs of base and size. Pairs after the last driver stay zero, and
        // drivers beyond 1025 are left out.
        if (outSize < 8200) return ERROR_INSUFFICIENT_BUFFER;
        std::memset(out, 0, 8200);
        size_t i = 0;
        for (const DriverEntry& d : Drivers()) {
          if (i >= 1025) break;
          PutLE32(out + i * 8, uint32_t(d.base));
          PutLE32(out + i * 8 + 4, 0x10000);
          ++i;
        }
        returned = 8200;
        return 0;
      }
      case 0x807: {
        if (inSize < 4) return ERROR_INVALID_PARAMETER;
        uint32_t base = GetLE32(in);
        for (const DriverEntry& d : Drivers())
          if (uint32_t(d.base) == base) {
            if (uint32_t e = PutUtf16(out, outSize, 1002, d.fileName)) return e;
            returned = 1002;
            return 0;
          }
        return ERROR_INVALID_PARAMETER;
      }
      case 0x810:
        if (inSize < 16) return ERROR_INVALID_PARAMETER;
        if (!SimRKHandshakeValid(in, win::GetCurrentProcessId())) {
          ++k_->handshakeFailures;
          return ERROR_ACCESS_DENIED;
        }
        k_->rkTrusted.push_back(GetLE32(in));
        return 0;
      case 0x811:
        if (inSize < 4) return ERROR_INVALID_PARAMETER;
        k_->rkUnloadAllowed = GetLE32(in) == 1;
        return 0;
    }
    return ERROR_INVALID_FUNCTION;
  }

  DeviceKind kind_;
  // Borrowed from g_kernels, which owns it.
  SimKernel* k_;
};

win::HANDLE OpenSimDevice(const String& name, uint32_t& error) {
  Machine& m = Current();
  SimKernel* k = SimKernelOf(m);
  if (!k) {
    error = ERROR_FILE_NOT_FOUND;
    return win::INVALID_HANDLE_VALUE;
  }
  // Leading backslashes go from the wanted name as LinkTail removes them from the driver's link,
  // so both are compared as bare names.
  String want = name;
  while (!want.empty() && want[0] == u'\\') want.erase(0, 1);
  for (const LoadedDriver& d : LoadedDrivers()) {
    DeviceKind kind;
    // A driver is reachable only if its name is one of the known kinds and it has a link.
    if (!KindOf(d.name, kind) || d.linkName.empty()) continue;
    if (SameName(LinkTail(d.linkName), want))
      return InsertHandle(std::make_shared<SimDevice>(kind, k));
  }
  // No loaded driver is needed for this device; the PDNDevice setting alone makes it available.
  if (k->pdnDevice && SameName(want, u"trwm415"))
    return InsertHandle(std::make_shared<SimDevice>(DeviceKind::PDN, k));
  // Raw disks are not offered by the simulated kernel (raw volumes are the volume unit's).
  error = SameName(StringView(want).substr(0, 13), u"PhysicalDrive") ? win::ERROR_NOT_SUPPORTED
                                                                     : ERROR_FILE_NOT_FOUND;
  return win::INVALID_HANDLE_VALUE;
}

}  // namespace

bool SimKernel::Read(uint32_t addr, uint32_t size, uint8_t* out) {
  // upper_bound finds the first region that starts above addr, so the one before it is the only
  // candidate. For 16 bytes at 0x1000, a read of 8 at 0x1008 fits (8 + 8 = 16) and one of 9 fails.
  // Access does not run on into an adjoining region.
  auto it = memory.upper_bound(addr);
  if (it == memory.begin()) return false;
  --it;
  // 64 bits keep off + size from wrapping for large sizes.
  uint64_t off = uint64_t(addr) - it->first;
  if (off + size > it->second.size()) return false;
  if (size) std::memcpy(out, it->second.data() + off, size);
  return true;
}

bool SimKernel::Write(uint32_t addr, const uint8_t* data, uint32_t size) {
  auto it = memory.upper_bound(addr);
  if (it == memory.begin()) return false;
  --it;
  uint64_t off = uint64_t(addr) - it->first;
  // Write only changes bytes of an existing region and does not create or extend one; on failure
  // nothing is written.
  if (off + size > it->second.size()) return false;
  if (size) std::memcpy(it->second.data() + off, data, size);
  return true;
}

uint32_t SimKernel::ServiceEntry(uint32_t n) {
  uint8_t b[4];
  // 0 stands for an index out of range and for unmapped memory alike, so it cannot be told from a
  // stored 0. No lock is taken here.
  if (n >= serviceCount || !Read(serviceTable + n * 4, 4, b)) return 0;
  return GetLE32(b);
}

SimKernel* SimKernelOf(const Machine& m) {
  if (m.kind != MachineKind::Simulated) return nullptr;
  std::lock_guard g(g_mu);
  // The kernel is built on first use, under the lock, so that two threads cannot build it twice.
  // Later changes to the ini have no effect on it.
  auto& slot = g_kernels[m.instanceId];
  if (!slot) {
    auto ini = SimIni::Of(m);
    // A machine without an ini gets a kernel made of the defaults alone.
    slot = MakeKernel(ini ? *ini : *SimIni::FromText(""));
  }
  return slot.get();
}

void AttachSimDevices(Machine& m) {
  if (m.kind != MachineKind::Simulated) return;
  // The hook works on Current(), not on m, so the machine has to be the current one when its hook
  // is called.
  m.openDevice = [](const String& name, uint32_t, uint32_t& error) {
    return OpenSimDevice(name, error);
  };
}

// Undoes the masks on the last two words and recomputes the check word from them and the pid, with
// arithmetic modulo 2^32. The caller must have made sure that req holds 16 bytes. As the pid
// enters both tests, a request made for one process fails for another.
bool SimMainHandshakeValid(const uint8_t* req, uint32_t pid) {
  uint32_t p = GetLE32(req), check = GetLE32(req + 4);
  uint32_t r1 = GetLE32(req + 8) ^ 0x5A17C3E9u;
  uint32_t r2 = GetLE32(req + 12) - 0x0D15EA5Eu;
  return p == pid && check == ((p * 0x9E3779B1u) ^ r1 ^ Rotl(r2, 13) ^ 0x3C6EF372u);
}

// Reads the same four words, but mixes the pid with r1 before the multiplication and uses other
// constants, so requests for the two devices are not interchangeable.
bool SimRKHandshakeValid(const uint8_t* req, uint32_t pid) {
  uint32_t p = GetLE32(req), check = GetLE32(req + 4);
  uint32_t r1 = GetLE32(req + 8) ^ 0x27D4EB2Fu;
  uint32_t r2 = GetLE32(req + 12) + 0x165667B1u;
  return p == pid && check == (((p + r1) * 0x85EBCA6Bu) ^ Rotl(r2, 5) ^ 0xC2B2AE35u);
}

}  // namespace platform
