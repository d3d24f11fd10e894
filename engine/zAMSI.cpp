/*
 * Passes a text to the installed antimalware provider through amsi.dll and folds the answer into
 * one small number. The library handle and the six entry points sit in one process-wide record,
 * filled by the first scan and reused by later ones. A scan opens a context, then a session, and
 * releases them in reverse order. The user-script check wraps the scan, logs its code and leaves
 * acting on it to the caller.
 */
#include "engine/zAMSI.h"

#include <utility>

#include "core/zLogSystem.h"
#include "platform/WinModule.h"
#include "rtl/CodePages.h"
#include "rtl/SysUtils.h"

namespace {

struct TAmsiAPI {
  win::HMODULE Module = nullptr;
  TAmsiInitialize Initialize = nullptr;
  TAmsiUninitialize Uninitialize = nullptr;
  TAmsiOpenSession OpenSession = nullptr;
  TAmsiCloseSession CloseSession = nullptr;
  TAmsiScanBuffer ScanBuffer = nullptr;
  TAmsiScanString ScanString = nullptr;
};

TAmsiAPI g_amsi;  // process-wide, bound on the user-interface thread only

template <class T>
T Bind(const char* name) {
  // A missing export gives a null pointer here, which LoadAmsiAPI tests for once the binding is
  // done.
  return reinterpret_cast<T>(win::GetProcAddress(g_amsi.Module, name));
}

constexpr int32_t kAmsiResultClean = 0;
constexpr int32_t kAmsiResultNotDetected = 1;
constexpr int32_t kAmsiResultDetected = 32768;

}  // namespace

bool LoadAmsiAPI() {
  if (g_amsi.Module) return true;
  g_amsi.Module = win::LoadLibraryW(u"amsi.dll");
  if (!g_amsi.Module) return false;
  g_amsi.Initialize = Bind<TAmsiInitialize>("AmsiInitialize");
  g_amsi.Uninitialize = Bind<TAmsiUninitialize>("AmsiUninitialize");
  g_amsi.OpenSession = Bind<TAmsiOpenSession>("AmsiOpenSession");
  g_amsi.CloseSession = Bind<TAmsiCloseSession>("AmsiCloseSession");
  g_amsi.ScanBuffer = Bind<TAmsiScanBuffer>("AmsiScanBuffer");
  g_amsi.ScanString = Bind<TAmsiScanString>("AmsiScanString");
  // Module doubles as the bound flag, so a half-bound library must be unloaded here; otherwise the
  // next call would answer true at once with null entry points.
  if (!g_amsi.Initialize || !g_amsi.Uninitialize || !g_amsi.OpenSession || !g_amsi.CloseSession ||
      !g_amsi.ScanBuffer || !g_amsi.ScanString) {
    UnloadAmsiAPI();
    return false;
  }
  return true;
}

bool UnloadAmsiAPI() {
  if (g_amsi.Module) win::FreeLibrary(g_amsi.Module);
  g_amsi = TAmsiAPI();
  return true;
}

Integer AmsiScanText(const String& AText, const String& AAppName, const String& AContentName) {
  if (!LoadAmsiAPI()) return -1;
  // COM needs no initialisation for the bound entry points here.
  HAMSICONTEXT context = nullptr;
  // The answer is an HRESULT: negative values are failures, zero and above success.
  if (g_amsi.Initialize(AAppName.c_str(), &context) < 0) return -2;
  HAMSISESSION session = nullptr;
  if (g_amsi.OpenSession(context, &session) < 0) {
    g_amsi.Uninitialize(context);
    return -3;
  }
  Integer res;
  int32_t verdict = 0;
  if (g_amsi.ScanString(context, AText.c_str(), AContentName.c_str(), session, &verdict) < 0) {
    res = -4;
  } else {
    AnsiString bytes = StringToAnsi(AText);
    int32_t result = 0;
    if (g_amsi.ScanBuffer(context, bytes.data(), uint32_t(bytes.size()), AContentName.c_str(),
                          session, &result) < 0)
      res = -5;
    else if (result == kAmsiResultClean)
      res = 0;
    else if (result == kAmsiResultNotDetected)
      res = 1;
    else if (result == kAmsiResultDetected)
      res = 2;
    else
      res = -5;
  }
  // Successful and failed scans meet here, so the session is closed before the context it belongs
  // to.
  g_amsi.CloseSession(context, session);
  g_amsi.Uninitialize(context);
  return res;
}

Integer AmsiCheckUserScript(const String& AText, const String& ADebugPrefix) {
  const Integer amsi = AmsiScanText(AText, u"QVT", u"QVT User Script");
  AddToDebugLog(ADebugPrefix + u"AMSI Check, Res = " + IntToStr(amsi));
  // No antimalware scan interface on this machine: said once to a log (the machine does not
  // change between one script and the next).
  static thread_local const TLogger* saidTo = nullptr;
  if (amsi == -1) {
    // On the first -1 with a logger, exchange returns null and the line is written; the next time
    // it returns that same logger and nothing is written. A thread without a logger skips the
    // exchange and calls AddToLog each time.
    if (!ThreadLogger() || std::exchange(saidTo, ThreadLogger()) != ThreadLogger())
      AddToLog(u"$QVT6000", ltInfo);
  } else if (amsi < 0) {
    AddToLog(u"$QVT6001 " + IntToStr(amsi), ltInfo);
  }
  return amsi;
}
