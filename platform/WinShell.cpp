/*
 * Passes ShellExecuteW requests to a single process-wide handler and turns its yes or no into the
 * Win32 result and last error. An empty file name fails before the handler is asked.
 */
#include "platform/WinShell.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mu;
ShellOpenHandler g_handler;
}  // namespace

void SetShellOpenHandler(ShellOpenHandler handler) {
  std::lock_guard<std::mutex> g(g_mu);
  g_handler = std::move(handler);
}

bool HasShellOpenHandler() {
  std::lock_guard<std::mutex> g(g_mu);
  return bool(g_handler);
}

}  // namespace platform

namespace win {

HINSTANCE ShellExecuteW(HWND, LPCWSTR op, LPCWSTR file, LPCWSTR params, LPCWSTR dir, INT show) {
  platform::ShellOpenHandler h;
  {
    // The handler is copied under the lock and called after its release, so it may itself call
    // SetShellOpenHandler without deadlock.
    std::lock_guard<std::mutex> g(platform::g_mu);
    h = platform::g_handler;
  }
  auto text = [](LPCWSTR p) { return p ? String(p) : String(); };
  if (!file || !*file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);
  }
  if (h && h(op ? String(op) : String(u"open"), text(file), text(params), text(dir), show)) {
    SetLastError(ERROR_SUCCESS);
    // Success just needs a value above 32.
    return reinterpret_cast<HINSTANCE>(INT_PTR(42));
  }
  SetLastError(ERROR_NO_ASSOCIATION);
  return reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
}

}  // namespace win
