/*
 * Keeps one last error code per thread, starting at ERROR_SUCCESS.
 */
#include "platform/WinTypes.h"

namespace win {

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

}  // namespace win
