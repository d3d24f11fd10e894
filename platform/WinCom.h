#pragma once
// The COM basics that the stand-ins of COM interfaces share: HRESULT with its usual codes and
// tests, and the thread start of COM (nothing to do in the stand-in: each interface object is a
// plain C++ object owned by its caller).

#include "platform/WinTypes.h"

namespace win {

using HRESULT = LONG;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// A Windows error code as HRESULT (facility 7); 0 stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return e == 0 ? S_OK : HRESULT((e & 0xFFFFu) | 0x80070000u);
}

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// COM needs no start in the stand-in.
inline HRESULT CoInitializeEx(void* /*pvReserved*/, DWORD /*dwCoInit*/) { return S_OK; }
inline void CoUninitialize() {}

}  // namespace win
