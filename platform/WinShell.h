#pragma once
// The shell's "open" of a document. The machine offers no shell of its own: without a handler
// (set by the application, or by tests) every request answers SE_ERR_NOASSOC, as Windows does for
// a file without an associated program.

#include <functional>

#include "platform/WinTypes.h"

namespace win {

constexpr INT SW_HIDE = 0;
constexpr INT SW_SHOWNORMAL = 1;
constexpr INT SW_SHOWMINIMIZED = 2;
constexpr INT SW_SHOWMAXIMIZED = 3;
constexpr INT SW_SHOW = 5;
constexpr INT SW_MINIMIZE = 6;

constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
constexpr INT_PTR SE_ERR_NOASSOC = 31;

// Answers a value above 32 on success, else an SE_ERR_* code.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT nShowCmd);

}  // namespace win

namespace platform {

// Receives every ShellExecuteW request; answers true when it was carried out.
using ShellOpenHandler =
    std::function<bool(const String& verb, const String& file, const String& parameters,
                       const String& directory, int showCmd)>;
void SetShellOpenHandler(ShellOpenHandler handler);  // an empty handler restores the default
bool HasShellOpenHandler();

}  // namespace platform
