#pragma once
// The process-wide 64-bit view switch (the redirectors mode) and the test for paths that Wow64
// redirects: the few routines of the shared 64-bit helpers that the treatment routines need. Mode
// 0 native, 1 64-bit file view, 2 64-bit registry view, 3 both; always 0 outside Wow64.

#include "rtl/RtlTypes.h"

// True when the process runs under Wow64 (a 64-bit machine).
bool IsWow64();
// Sets the mode (see above); answers the success of the file-system redirection switch.
bool SetRedirectorsMode(uint8_t AMode);
uint8_t GetRedirectorsMode();
bool Is64BitFileView();      // Wow64 and mode 1 or 3
bool Is64BitRegistryView();  // Wow64 and mode 2 or 3
// True when the lower-cased, trimmed name holds the system folder and does not lie below its
// exempt folders (catroot, catroot2, drivers\etc, logfiles, spool).
bool IsWow64RedirectedPath(const String& AFileName);

// Saves the mode and restores it when it goes out of scope.
class TRedirectorsModeGuard {
 public:
  TRedirectorsModeGuard() : FSaved(GetRedirectorsMode()) {}
  ~TRedirectorsModeGuard() { SetRedirectorsMode(FSaved); }
  TRedirectorsModeGuard(const TRedirectorsModeGuard&) = delete;
  TRedirectorsModeGuard& operator=(const TRedirectorsModeGuard&) = delete;

 private:
  uint8_t FSaved;
};
