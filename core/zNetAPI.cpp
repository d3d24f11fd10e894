/*
 * Reaches four Windows libraries through run-time binding, so that a missing library or entry
 * point becomes an ordinary answer. The network wrappers share two file-level tables, g_nt and
 * g_9x: a wrapper asks NT() or Api9x() for its table, Bound fills it on first use, and Call
 * forwards the arguments or answers 50. PingHost loads ICMP.DLL, sends one echo and frees the
 * library within the call. The two cache functions fill a table of their own and pass a callback
 * to WalkUrlCache, so counting and deleting use the same enumeration.
 */
#include "core/zNetAPI.h"

#include <vector>

#include "core/zLogSystem.h"
#include "platform/Machine.h"
#include "platform/WinIcmp.h"
#include "platform/WinModule.h"
#include "platform/WinSock.h"
#include "platform/WinUrlCache.h"
#include "rtl/SysUtils.h"

namespace {

constexpr uint32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED

using TNetShareEnumNT = uint32_t (*)(char16_t*, uint32_t, uint8_t**, uint32_t, uint32_t*, uint32_t*,
                                     uint32_t*);
using TNetSessionEnumNT = uint32_t (*)(char16_t*, char16_t*, char16_t*, uint32_t, uint8_t**,
                                       uint32_t, uint32_t*, uint32_t*, uint32_t*);
using TNetSessionDelNT = uint32_t (*)(char16_t*, char16_t*, char16_t*);
using TNetFileEnumNT = uint32_t (*)(char16_t*, char16_t*, char16_t*, uint32_t, uint8_t**, uint32_t,
                                    uint32_t*, uint32_t*, uintptr_t*);
using TNetFileCloseNT = uint32_t (*)(char16_t*, uint32_t);
using TNetUserModalsGetNT = uint32_t (*)(const char16_t*, uint32_t, uint8_t**);
using TNetUserGetInfoNT = uint32_t (*)(const char16_t*, const char16_t*, uint32_t, uint8_t**);
using TNetUserModalsSetNT = uint32_t (*)(const char16_t*, uint32_t, uint8_t*, uint32_t*);
using TNetApiBufferFreeNT = uint32_t (*)(void*);

using TNetShareEnum9x = uint32_t (*)(const char*, short, char*, unsigned short, unsigned short*,
                                     unsigned short*);
using TNetSessionEnum9x = uint32_t (*)(const char*, short, char*, unsigned short, unsigned short*,
                                       unsigned short*);
using TNetSessionDel9x = uint32_t (*)(const char*, const char*, short);
using TNetFileEnum9x = uint32_t (*)(const char*, const char*, short, char*, unsigned short,
                                    unsigned short*, unsigned short*);
using TNetFileClose9x = uint32_t (*)(const char*, unsigned long);

// A null Module means that nothing is bound yet. A null pointer beside a set Module means that the
// library lacks that one function, and only its wrapper then answers 50.
struct TNetApiNT {
  win::HMODULE Module = nullptr;
  // The instanceId current at binding time; Bound compares it to notice that the pointers belong
  // to another machine.
  uint64_t Machine = 0;
  TNetShareEnumNT ShareEnum = nullptr;
  TNetSessionEnumNT SessionEnum = nullptr;
  TNetSessionDelNT SessionDel = nullptr;
  TNetFileEnumNT FileEnum = nullptr;
  TNetFileCloseNT FileClose = nullptr;
  TNetUserModalsGetNT UserModalsGet = nullptr;
  TNetUserGetInfoNT UserGetInfo = nullptr;
  TNetUserModalsSetNT UserModalsSet = nullptr;  // bound, called by nothing
  TNetApiBufferFreeNT BufferFree = nullptr;
};
TNetApiNT g_nt;

// Bound is a template and relies on Module and Machine having the same names here as in the NT
// table.
struct TNetApi9x {
  win::HMODULE Module = nullptr;
  uint64_t Machine = 0;
  TNetShareEnum9x ShareEnum = nullptr;
  TNetSessionEnum9x SessionEnum = nullptr;
  TNetSessionDel9x SessionDel = nullptr;
  TNetFileEnum9x FileEnum = nullptr;
  TNetFileClose9x FileClose = nullptr;
};
TNetApi9x g_9x;

// The library bound once, again when the machine changed (tests switch machines), tried again
// on the next call when it did not load; ABind looks its entry points up.
template <class Api, class F>
const Api& Bound(Api& api, const char16_t* ALibrary, F ABind) {
  // Resetting the whole table drops the old function pointers and also clears Module, which makes
  // the next test load the library again.
  if (api.Module && api.Machine != platform::Current().instanceId) api = Api();
  if (!api.Module) {
    win::HMODULE lib = win::LoadLibraryW(ALibrary);
    // Module stays null here, so the wrappers answer 50 and the next call tries to load again.
    if (!lib) return api;
    // Once Module is set, ABind does not run again until the table is reset, so an entry point
    // that was not found is not looked up on every call.
    api.Module = lib;
    api.Machine = platform::Current().instanceId;
    ABind(lib, api);
  }
  return api;
}

// The lambda captures nothing and runs only right after a successful load; later calls get the
// filled table back by reference.
const TNetApiNT& NT() {
  return Bound(g_nt, u"NETAPI32.DLL", [](win::HMODULE lib, TNetApiNT& a) {
    platform::BindProc(lib, "NetShareEnum", a.ShareEnum);
    platform::BindProc(lib, "NetSessionEnum", a.SessionEnum);
    platform::BindProc(lib, "NetSessionDel", a.SessionDel);
    platform::BindProc(lib, "NetFileEnum", a.FileEnum);
    platform::BindProc(lib, "NetFileClose", a.FileClose);
    platform::BindProc(lib, "NetUserModalsGet", a.UserModalsGet);
    platform::BindProc(lib, "NetUserGetInfo", a.UserGetInfo);
    platform::BindProc(lib, "NetUserModalsSet", a.UserModalsSet);
    platform::BindProc(lib, "NetApiBufferFree", a.BufferFree);
  });
}

const TNetApi9x& Api9x() {
  return Bound(g_9x, u"SVRAPI.DLL", [](win::HMODULE lib, TNetApi9x& a) {
    platform::BindProc(lib, "NetShareEnum", a.ShareEnum);
    platform::BindProc(lib, "NetSessionEnum", a.SessionEnum);
    platform::BindProc(lib, "NetSessionDel", a.SessionDel);
    platform::BindProc(lib, "NetFileEnum", a.FileEnum);
    // The name looked up differs from the field and from the wrapper NetFileClose9x; it is the
    // exported name that has to match.
    platform::BindProc(lib, "NetFileClose2", a.FileClose);
  });
}

// Calls the entry point when it is bound; 50 otherwise.
template <class F, class... A>
uint32_t Call(F fn, A... args) {
  // On the 50 path the caller's output pointers are not written, so counts and buffers keep the
  // values they had before the call.
  return fn ? fn(args...) : kNotSupported;
}

}  // namespace

// The arguments travel through Call in this order and must match the function type above. Several
// neighbours have the same type, such as the r and t counts, so the compiler would not notice a
// swap.
uint32_t NetShareEnumNT(char16_t* s, uint32_t l, uint8_t** b, uint32_t p, uint32_t* r, uint32_t* t,
                        uint32_t* h) {
  return Call(NT().ShareEnum, s, l, b, p, r, t, h);
}
uint32_t NetSessionEnumNT(char16_t* s, char16_t* c, char16_t* u, uint32_t l, uint8_t** b,
                          uint32_t p, uint32_t* r, uint32_t* t, uint32_t* h) {
  return Call(NT().SessionEnum, s, c, u, l, b, p, r, t, h);
}
uint32_t NetSessionDelNT(char16_t* s, char16_t* c, char16_t* u) {
  return Call(NT().SessionDel, s, c, u);
}
// The resume handle is pointer-sized here, unlike the 32-bit one of the share and session
// enumerations.
uint32_t NetFileEnumNT(char16_t* s, char16_t* bp, char16_t* u, uint32_t l, uint8_t** b, uint32_t p,
                       uint32_t* r, uint32_t* t, uintptr_t* h) {
  return Call(NT().FileEnum, s, bp, u, l, b, p, r, t, h);
}
uint32_t NetFileCloseNT(char16_t* s, uint32_t id) { return Call(NT().FileClose, s, id); }
uint32_t NetUserModalsGetNT(const char16_t* s, uint32_t l, uint8_t** b) {
  return Call(NT().UserModalsGet, s, l, b);
}
uint32_t NetUserGetInfoNT(const char16_t* s, const char16_t* u, uint32_t l, uint8_t** b) {
  return Call(NT().UserGetInfo, s, u, l, b);
}
// Buffers that the NT functions return through a uint8_t** are allocated by the system and have to
// be released through this call, not with delete or free.
uint32_t NetApiBufferFreeNT(void* b) { return Call(NT().BufferFree, b); }

// The 9x calls write into the caller's buffer b of z bytes; z has 16 bits, so a buffer can hold at
// most 65535 bytes.
uint32_t NetShareEnum9x(const char* s, short l, char* b, unsigned short z, unsigned short* r,
                        unsigned short* t) {
  return Call(Api9x().ShareEnum, s, l, b, z, r, t);
}
uint32_t NetSessionEnum9x(const char* s, short l, char* b, unsigned short z, unsigned short* r,
                          unsigned short* t) {
  return Call(Api9x().SessionEnum, s, l, b, z, r, t);
}
uint32_t NetSessionDel9x(const char* s, const char* c, short x) {
  return Call(Api9x().SessionDel, s, c, x);
}
uint32_t NetFileEnum9x(const char* s, const char* bp, short l, char* b, unsigned short z,
                       unsigned short* r, unsigned short* t) {
  return Call(Api9x().FileEnum, s, bp, l, b, z, r, t);
}
uint32_t NetFileClose9x(const char* s, unsigned long id) { return Call(Api9x().FileClose, s, id); }

// The modules are freed before the tables are reset, because the reset forgets the handles. The
// reset also clears the function pointers, which would otherwise point into unloaded code.
void UnloadNetAPI() {
  if (g_nt.Module) win::FreeLibrary(g_nt.Module);
  if (g_9x.Module) win::FreeLibrary(g_9x.Module);
  g_nt = TNetApiNT();
  g_9x = TNetApi9x();
}

// ---- ICMP echo ----

bool PingHost(const AnsiString& AIPAddress, Cardinal ATimeout, TIcmpEchoReply& AReply) {
  // Resetting first gives every path that sends nothing the status -1 and empty data.
  AReply = TIcmpEchoReply();
  win::WSADATA wsa;
  // Remembered so that WSACleanup is called only for a start that succeeded; a failed start does
  // not stop the echo.
  const bool started = win::WSAStartup(win::MAKEWORD(1, 1), &wsa) == 0;
  bool ok = false;
  // ICMP.DLL is loaded for the call and freed again.
  if (win::HMODULE icmp = win::LoadLibraryW(u"ICMP.DLL")) {
    auto create = reinterpret_cast<decltype(&win::IcmpCreateFile)>(
        win::GetProcAddress(icmp, "IcmpCreateFile"));
    auto close = reinterpret_cast<decltype(&win::IcmpCloseHandle)>(
        win::GetProcAddress(icmp, "IcmpCloseHandle"));
    auto send =
        reinterpret_cast<decltype(&win::IcmpSendEcho)>(win::GetProcAddress(icmp, "IcmpSendEcho"));
    // The close function is required as well, so no handle is opened that could not be closed
    // again.
    if (create && close && send) {
      win::HANDLE h = create();
      if (h && h != win::INVALID_HANDLE_VALUE) {
        // inet_addr only converts dotted text and gives network byte order, the same order in
        // which the reply address is handed back.
        const win::IPAddr addr = win::inet_addr(AIPAddress.c_str());
        // "PING TEST DATA 0123456789ABCDEF" as UTF-16LE with its terminator: 64 bytes.
        const String text = u"PING TEST DATA 0123456789ABCDEF";
        // The 31 characters fill bytes 0 to 61 and the last two stay zero as the terminator. A
        // text of more than 32 characters would need a larger array.
        uint8_t data[64] = {};
        for (size_t i = 0; i < text.size(); ++i) PutLE16(data + 2 * i, text[i]);
        // The reply record and the echoed data share this buffer: 284 bytes after the record hold
        // the 64 bytes of data and leave 220 to spare.
        std::vector<uint8_t> buf(sizeof(win::ICMP_ECHO_REPLY) + 284, 0);
        auto* reply = reinterpret_cast<win::ICMP_ECHO_REPLY*>(buf.data());
        // The buffer starts zeroed and status 0 means success, so -1 is stored beforehand to keep
        // an echo without a reply from looking successful.
        reply->Status = win::ULONG(-1);
        const win::DWORD n =
            send(h, addr, data, sizeof data, nullptr, buf.data(), win::DWORD(buf.size()), ATimeout);
        AReply.Address = reply->Address;
        AReply.Status = int32_t(reply->Status);
        AReply.RoundTripTime = reply->RoundTripTime;
        // Read before close(h), which could replace the thread's last error.
        if (n == 0) AReply.Error = win::GetLastError();
        // Data is a pointer set by the reply record, so the bytes are copied out while buf still
        // exists, and never more than the 64 that were sent.
        if (n > 0 && reply->Data && reply->DataSize <= 64) {
          const auto* d = static_cast<const uint8_t*>(reply->Data);
          AReply.Data.assign(d, d + reply->DataSize);
        }
        ok = n == 1 && reply->Status == 0;
        close(h);
      }
    }
    win::FreeLibrary(icmp);
  }
  if (started) win::WSACleanup();
  return ok;
}

// ---- the URL cache ----

namespace {

struct TUrlCacheApi {
  decltype(&win::FindFirstUrlCacheEntryW) FindFirst = nullptr;
  decltype(&win::FindNextUrlCacheEntryW) FindNext = nullptr;
  decltype(&win::FindCloseUrlCache) FindClose = nullptr;
  decltype(&win::DeleteUrlCacheEntryW) Delete = nullptr;
};

// True only when all four functions were found, which lets the walk and its callbacks call them
// without null tests.
bool BindUrlCache(TUrlCacheApi& api) {
  win::HMODULE lib = win::LoadLibraryW(u"WININET.DLL");
  if (!lib) return false;
  platform::BindProc(lib, "FindFirstUrlCacheEntryW", api.FindFirst);
  platform::BindProc(lib, "FindNextUrlCacheEntryW", api.FindNext);
  platform::BindProc(lib, "FindCloseUrlCache", api.FindClose);
  platform::BindProc(lib, "DeleteUrlCacheEntryW", api.Delete);
  return api.FindFirst && api.FindNext && api.FindClose && api.Delete;
}

using TEntryBuffer = std::vector<uint64_t>;  // aligned storage for the entry record

// The pointer is good only until the buffer is assigned again, so callers ask for it anew after
// each resize.
win::INTERNET_CACHE_ENTRY_INFOW* Entry(TEntryBuffer& b) {
  return reinterpret_cast<win::INTERNET_CACHE_ENTRY_INFOW*>(b.data());
}

// The walk of both functions: the first entry (its size asked first), then each next one while
// its size query answers ERROR_INSUFFICIENT_BUFFER; AOnEntry sees each entry read.
template <class F>
void WalkUrlCache(const TUrlCacheApi& api, F AOnEntry) {
  TEntryBuffer buf(1);
  win::DWORD size = 0;
  win::HANDLE h = api.FindFirst(nullptr, nullptr, &size);
  if (!h && win::GetLastError() == win::ERROR_INSUFFICIENT_BUFFER) {
    // Rounds up to whole 8-byte words: a size of 100 gives 100 / 8 + 1 = 13 words, or 104 bytes.
    buf.assign(size / 8 + 1, 0);
    h = api.FindFirst(nullptr, Entry(buf), &size);
  }
  // Any other failure of the first call ends here too; without a handle there is nothing to close.
  if (!h) return;  // an empty cache
  AOnEntry(*Entry(buf));
  for (;;) {
    // The call reads size as the capacity of the buffer, so the previous entry's size must not
    // remain in it.
    size = 0;
    if (api.FindNext(h, nullptr, &size)) break;  // no size asked for: cannot happen
    // The normal end of the list leaves here, as does any other error; entries seen so far have
    // already been handed to AOnEntry.
    if (win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) break;
    // This overwrites the previous entry, so a callback must not keep the reference or the strings
    // of its record.
    buf.assign(size / 8 + 1, 0);
    if (!api.FindNext(h, Entry(buf), &size)) break;
    AOnEntry(*Entry(buf));
  }
  api.FindClose(h);
}

}  // namespace

Integer GetIECacheItemsCount() {
  TUrlCacheApi api;
  if (!BindUrlCache(api)) return 0;
  Integer count = 0;
  WalkUrlCache(api, [&count](const win::INTERNET_CACHE_ENTRY_INFOW&) { ++count; });
  return count;
}

bool ClearIECache() {
  TUrlCacheApi api;
  if (!BindUrlCache(api)) return true;
  Integer left = 0;
  // An entry is deleted by its source URL while the walk is under way; one without a URL cannot be
  // addressed and counts as left over. A failed deletion does not stop the walk.
  WalkUrlCache(api, [&](const win::INTERNET_CACHE_ENTRY_INFOW& e) {
    if (!e.lpszSourceUrlName || !api.Delete(e.lpszSourceUrlName)) ++left;
  });
  if (left == 0) return true;
  AddToLog(u"$QVT2072 " + IntToStr(left), ltInfo);
  return false;
}
