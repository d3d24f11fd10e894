#include "core/zProcessHelpers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/zNativeAPI.h"
#include "platform/WinFile.h"
#include "platform/WinProcess.h"
#include "platform/WinProcessStart.h"
#include "platform/WinSys.h"
#include "platform/WinToken.h"
#include "rtl/SysUtils.h"

namespace {

// Where the process parameters keep the two counted texts (length at the offset, address 4 on).
constexpr Cardinal kImagePathField = 56;
constexpr Cardinal kCommandLineField = 64;
constexpr Cardinal kParamsRead = 144;

bool ReadRemote(win::HANDLE AProcess, Cardinal AAddress, void* ABuffer, Cardinal ASize) {
  win::SIZE_T got = 0;
  return win::ReadProcessMemory(AProcess, reinterpret_cast<win::LPCVOID>(uintptr_t(AAddress)),
                                ABuffer, ASize, &got) &&
         got == ASize;
}

bool BasicInformation(win::HANDLE AProcess, uint8_t (&AInfo)[24]) {
  if (!NtQueryInformationProcess) LoadNtdllAPI();
  if (!NtQueryInformationProcess) return false;
  win::ULONG got = 0;
  return NtQueryInformationProcess(AProcess, win::ProcessBasicInformation, AInfo, sizeof AInfo,
                                   &got) == win::STATUS_SUCCESS;
}

bool LengthBelieved(size_t ABytes) {
  return ABytes >= kProcessTextMinBytes && ABytes <= kProcessTextMaxBytes;
}

// One counted text of the process parameters. A process without an environment block (the host's)
// answers what the machine's process table knows (/proc), under the same limits. AExpectPid: the
// id the basic information must name (0: any).
bool ReadProcessText(win::HANDLE AProcess, Cardinal AExpectPid, Cardinal AField, String& AText) {
  uint8_t info[24] = {};
  if (!BasicInformation(AProcess, info)) return false;
  const Cardinal pid = GetLE32(info + 16);
  if (AExpectPid && pid != AExpectPid) return false;
  const Cardinal peb = GetLE32(info + 4);
  if (peb == 0) {
    platform::ProcessEntry e;
    if (!platform::FindProcess(pid, e, false)) return false;
    const String& text = AField == kImagePathField ? e.image : e.commandLine;
    if (!LengthBelieved(text.size() * 2)) return false;
    AText = text;
    return true;
  }
  uint8_t addr[4];
  if (!ReadRemote(AProcess, peb + 16, addr, 4)) return false;
  uint8_t params[kParamsRead];
  if (!ReadRemote(AProcess, GetLE32(addr), params, kParamsRead)) return false;
  const Cardinal bytes = GetLE16(params + AField);
  if (!LengthBelieved(bytes)) return false;
  std::vector<uint8_t> raw(bytes);
  if (!ReadRemote(AProcess, GetLE32(params + AField + 4), raw.data(), bytes)) return false;
  AText = UTF16LEToString(raw.data(), bytes & ~Cardinal(1));
  return true;
}

String ImagePathOf(win::HANDLE AProcess) {
  String path;
  return ReadProcessText(AProcess, 0, kImagePathField, path) ? path : String(kUnknownProcessImage);
}

}  // namespace

TProcessHandle::~TProcessHandle() {
  if (h_ && h_ != win::INVALID_HANDLE_VALUE) win::CloseHandle(h_);
}

Cardinal FindModuleExport(const TReadMemory& ARead, Cardinal AModule, const String& AName) {
  auto read32 = [&](Cardinal at, bool& ok) {
    uint8_t b[4] = {};
    ok = ok && ARead(at, b, 4);
    return GetLE32(b);
  };
  bool ok = true;
  const Cardinal pe = read32(AModule + 0x3C, ok);
  if (!ok || read32(AModule + pe, ok) != 0x4550 || !ok) return 0;
  const Cardinal dirRva = read32(AModule + pe + 24 + 96, ok);
  const Cardinal dirSize = read32(AModule + pe + 24 + 100, ok);
  if (!ok || !dirRva) return 0;
  uint8_t d[40];
  if (!ARead(AModule + dirRva, d, 40)) return 0;
  const Cardinal nFunctions = GetLE32(d + 20), nNames = GetLE32(d + 24);
  const Cardinal functions = GetLE32(d + 28), names = GetLE32(d + 32), ordinals = GetLE32(d + 36);
  const AnsiString wanted = UTF8Encode(AName);
  for (Cardinal i = 0; i < std::min<Cardinal>(nNames, 65536); ++i) {
    const Cardinal nameRva = read32(AModule + names + 4 * i, ok);
    if (!ok) return 0;
    // The name, compared as it is stored (at most 255 bytes and its terminator).
    char name[256];
    size_t n = 0;
    for (; n < sizeof name; ++n)
      if (!ARead(AModule + nameRva + Cardinal(n), &name[n], 1) || !name[n]) break;
    if (n == sizeof name || n != wanted.size() || std::memcmp(name, wanted.data(), n) != 0)
      continue;
    uint8_t o[2];
    if (!ARead(AModule + ordinals + 2 * i, o, 2) || GetLE16(o) >= nFunctions) return 0;
    const Cardinal rva = read32(AModule + functions + 4 * GetLE16(o), ok);
    if (!ok || !rva || (rva >= dirRva && rva < dirRva + dirSize)) return 0;  // forwarded
    return AModule + rva;
  }
  return 0;
}

Cardinal GetKernel32ProcAddress(const String& AName) {
  const win::HANDLE self = win::GetCurrentProcess();
  std::vector<win::HMODULE> modules(1024);
  win::DWORD needed = 0;
  if (!win::EnumProcessModules(self, modules.data(),
                               win::DWORD(modules.size() * sizeof(modules[0])), &needed))
    return 0;
  modules.resize(std::min<size_t>(modules.size(), needed / sizeof(modules[0])));
  for (win::HMODULE m : modules) {
    win::WCHAR path[win::MAX_PATH] = {};
    const win::DWORD n = win::GetModuleFileNameExW(self, m, path, win::MAX_PATH);
    if (!n || !SameFileName(ExtractFileName(String(path, n)), u"kernel32.dll")) continue;
    const Cardinal base = Cardinal(reinterpret_cast<uintptr_t>(m));
    return FindModuleExport(
        [self](Cardinal at, void* buf, Cardinal size) { return ReadRemote(self, at, buf, size); },
        base, AName);
  }
  return 0;
}

String GetProcessImagePath(Cardinal AProcessID) {
  TProcessHandle h(win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ,
                                    win::FALSE, AProcessID));
  if (!h) return kUnknownProcessImage;
  return ImagePathOf(h.get());
}

String GetProcessImagePathByHandle(win::HANDLE AProcess) { return ImagePathOf(AProcess); }

String GetProcessCommandLine(Cardinal AProcessID) {
  if (!IsWinNT()) return String();
  TProcessHandle h(win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, AProcessID));
  if (!h) return String();
  String text;
  return ReadProcessText(h.get(), AProcessID, kCommandLineField, text) ? text : String();
}

Cardinal GetProcessIDByHandle(win::HANDLE AProcess) {
  uint8_t info[24] = {};
  return BasicInformation(AProcess, info) ? GetLE32(info + 16) : 0;
}

String GetProcessMainModule(Cardinal AProcessID) {
  if (IsWinNT()) {
    TProcessHandle h(win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ,
                                      win::FALSE, AProcessID));
    if (!h) return String();
    win::HMODULE first = nullptr;
    win::DWORD needed = 0;
    if (!win::EnumProcessModules(h.get(), &first, sizeof first, &needed) || needed == 0)
      return String();
    win::WCHAR path[win::MAX_PATH] = {};
    const win::DWORD n = win::GetModuleFileNameExW(h.get(), first, path, win::MAX_PATH);
    return String(path, n);
  }
  TProcessHandle snap(win::CreateToolhelp32Snapshot(win::TH32CS_SNAPMODULE, AProcessID));
  if (snap.get() == win::INVALID_HANDLE_VALUE) return String();
  win::MODULEENTRY32W me;
  if (!win::Module32FirstW(snap.get(), &me)) return String();
  return String(me.szExePath);
}

Cardinal GetWindowProcessID(win::HWND AWnd) {
  win::DWORD pid = 0;
  win::GetWindowThreadProcessId(AWnd, &pid);
  return pid;
}

String GetWindowCaption(win::HWND AWnd) {
  win::WCHAR buf[256] = {};
  const int n = win::GetWindowTextW(AWnd, buf, 256);
  return n > 0 ? String(buf, size_t(n)) : String();
}

Integer GetProcessWindowCount(Cardinal AProcessID, bool AOnlyVisible) {
  Integer count = 0;
  int guard = 0;
  for (win::HWND w = win::GetTopWindow(nullptr); w && guard < 100000;
       w = win::GetWindow(w, win::GW_HWNDNEXT), ++guard)
    if (GetWindowProcessID(w) == AProcessID && (!AOnlyVisible || win::IsWindowVisible(w))) ++count;
  return count;
}

String GetFileNameByHandleNative(win::HANDLE AHandle) {
  if (!NtQueryInformationFile) LoadNtdllAPI();
  if (!NtQueryInformationFile) return String();
  uint8_t buf[516] = {};
  win::IO_STATUS_BLOCK io;
  if (NtQueryInformationFile(AHandle, &io, buf, sizeof buf, win::FileNameInformation) !=
      win::STATUS_SUCCESS)
    return String();
  const size_t bytes = std::min<size_t>(GetLE32(buf), sizeof buf - 4);
  return UTF16LEToString(buf + 4, bytes & ~size_t(1));
}

bool NtRenameFileByHandle(win::HANDLE AHandle, const String& ANewName) {
  if (Trim(ANewName).empty()) return false;
  if (!NtSetInformationFile) LoadNtdllAPI();
  if (!NtSetInformationFile) return false;
  String name = ANewName;
  if (!SameText(name.substr(0, 4), u"\\??\\")) name = u"\\??\\" + name;
  // Replace-if-exists off, no root folder, the name's length in bytes, the name.
  const size_t bytes = name.size() * 2;
  std::vector<uint8_t> record(std::max<size_t>(524, 12 + bytes), 0);
  PutLE32(record.data() + 8, uint32_t(bytes));
  for (size_t i = 0; i < name.size(); ++i) PutLE16(record.data() + 12 + 2 * i, name[i]);
  win::IO_STATUS_BLOCK io;
  return NtSetInformationFile(AHandle, &io, record.data(), win::ULONG(record.size()),
                              win::FileRenameInformation) == win::STATUS_SUCCESS;
}

void BuildUnloadStub(uint8_t (&AStub)[kUnloadStubSize], Cardinal AStubAddress, Cardinal AModule,
                     Cardinal AFreeLibrary) {
  // push module; call FreeLibrary; and eax, eax; jnz start; ret
  AStub[0] = 0x68;
  PutLE32(AStub + 1, AModule);
  AStub[5] = 0xE8;
  PutLE32(AStub + 6, AFreeLibrary - (AStubAddress + 10));
  AStub[10] = 0x21;
  AStub[11] = 0xC0;
  AStub[12] = 0x75;
  AStub[13] = 0xF2;
  AStub[14] = 0xC3;
}

void BuildJumpPatch(uint8_t (&APatch)[kJumpPatchSize], Cardinal AAddress, Cardinal ATarget) {
  APatch[0] = 0xE9;
  PutLE32(APatch + 1, ATarget - AAddress - 5);
  APatch[5] = 0x90;
}

bool UnloadModuleFromProcess(Cardinal AProcessID, Cardinal AModule) {
  const Cardinal freeLibrary = GetKernel32ProcAddress(u"FreeLibrary");
  if (!freeLibrary) {
    // The own process is no Windows process here: there is no FreeLibrary to call.
    win::SetLastError(win::ERROR_NOT_SUPPORTED);
    return false;
  }
  TProcessHandle process(win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, AProcessID));
  if (!process) return false;
  win::LPVOID stub = win::VirtualAllocEx(process.get(), nullptr, kUnloadStubSize, win::MEM_COMMIT,
                                         win::PAGE_EXECUTE_READWRITE);
  if (!stub) return false;
  const Cardinal at = Cardinal(reinterpret_cast<uintptr_t>(stub));
  uint8_t code[kUnloadStubSize];
  BuildUnloadStub(code, at, AModule, freeLibrary);
  bool result = false;
  bool ended = true;
  win::DWORD error = 0;
  win::SIZE_T written = 0;
  if (win::WriteProcessMemory(process.get(), stub, code, kUnloadStubSize, &written) &&
      written == kUnloadStubSize) {
    win::DWORD tid = 0;
    TProcessHandle thread(win::CreateRemoteThread(
        process.get(), nullptr, 0, reinterpret_cast<win::LPTHREAD_START_ROUTINE>(stub), nullptr, 0,
        &tid));
    if (thread) {
      ended = win::WaitForSingleObject(thread.get(), kUnloadWaitMs) == win::WAIT_OBJECT_0;
      result = true;
    } else {
      error = win::GetLastError();
    }
  } else {
    error = win::GetLastError() ? win::GetLastError() : win::DWORD(win::ERROR_PARTIAL_COPY);
  }
  // A thread that may still run keeps its stub.
  if (ended) win::VirtualFreeEx(process.get(), stub, 0, win::MEM_RELEASE);
  win::SetLastError(result ? 0 : error);
  return result;
}

bool WriteJumpPatch(Cardinal AAddress, Cardinal ATarget) {
  uint8_t patch[kJumpPatchSize];
  BuildJumpPatch(patch, AAddress, ATarget);
  win::SIZE_T written = 0;
  return win::WriteProcessMemory(win::GetCurrentProcess(),
                                 reinterpret_cast<win::LPVOID>(uintptr_t(AAddress)), patch,
                                 kJumpPatchSize, &written) &&
         written == kJumpPatchSize;
}
