#pragma once
// FormatMessageW for the system's own message table: the texts of the Windows error codes the
// stand-in gives out and those scripts ask about most (files, registry, services, privileges,
// sockets), in English, each ending in CR LF as Windows writes them. Inserts ("%1") are kept as
// they stand. A code without a text answers 0 with ERROR_MR_MID_NOT_FOUND.

#include "platform/WinTypes.h"

namespace win {

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Only FORMAT_MESSAGE_FROM_SYSTEM (with IGNORE_INSERTS and ARGUMENT_ARRAY, which change nothing
// here) into the caller's buffer; other sources and ALLOCATE_BUFFER answer ERROR_INVALID_PARAMETER.
// The characters written without the terminator; 0 and ERROR_INSUFFICIENT_BUFFER when the text
// does not fit. The language is ignored.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, void* Arguments);

}  // namespace win
