#pragma once
// Registry text files as the registry editor writes them: "REGEDIT4" (ANSI text in the machine's
// code page) and "Windows Registry Editor Version 5.00" (UTF-16 LE with BOM). Every value type is
// kept byte-exact (see README.md, "Registry", for the two comment lines this store adds).

#include <string>
#include <vector>

#include "platform/RegistryStore.h"
#include "rtl/RtlTypes.h"

namespace platform {

enum class RegTextFormat { Regedit4, Regedit5 };

// Applies a .reg text to the store. The whole text is parsed first: a text that does not parse
// changes nothing and answers false with the line and the reason in error.
bool LoadRegText(RegistryStore& store, const uint8_t* data, size_t size, String& error);
bool LoadRegFile(RegistryStore& store, const std::string& hostPath, String& error);

// The keys below the given physical roots (default: HKEY_LOCAL_MACHINE and HKEY_USERS) as a .reg
// file's bytes (CRLF lines; version 5 with its BOM).
TBytes SaveRegText(RegistryStore& store, RegTextFormat format,
                   const std::vector<String>& roots = {});
bool SaveRegFile(RegistryStore& store, const std::string& hostPath, RegTextFormat format,
                 const std::vector<String>& roots = {});

// One value as its line(s), without the final line break, as the registry editor writes it.
String FormatRegValue(const RegValue& v, RegTextFormat format, uint32_t ansiCodePage);

}  // namespace platform
