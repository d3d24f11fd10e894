#pragma once
// Windows paths of the machine onto host paths and back. Lookups are case-insensitive and
// case-preserving, component by component, on any host file system: the exact spelling is tried
// first, a scan of the folder only when that misses.

#include <cstdint>
#include <string>

#include "rtl/RtlTypes.h"

namespace platform {

class Machine;
struct Volume;

// Upper-case form of one UTF-16 unit for name comparison (ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic), as the file system's upcase table treats them.
char16_t FoldChar(char16_t c);
bool SameName(StringView a, StringView b);
String FoldName(StringView s);

// GetFullPathName of the machine: "/" becomes "\", relative paths are taken against the current
// folder ("X:rel" against it when on drive X, else against X:\), "." and ".." are resolved,
// trailing dots and blanks of the components are dropped, a trailing "\" is kept. "\\?\" and "\\.\"
// paths are returned as given. Answers an empty text with ERROR_INVALID_NAME (or another code) in
// err.
String FullPathName(const Machine& m, StringView path, uint32_t& err);

struct ResolvedPath {
  std::string host;  // host path (UTF-8); a missing last component keeps its spelling
  String full;       // the full Windows path ("C:\dir\name", the root "C:\")
  const Volume* volume = nullptr;
  bool exists = false;  // the last component exists (a symbolic link counts itself)
  bool isRoot = false;  // the path is the volume's root
};

// Resolves a Windows path of the machine. Answers 0, or the Windows error code: 3 when a folder on
// the way is missing or the drive is not mapped, 123 for a name Windows refuses, 53 for network
// paths, 5 when a symbolic link would lead outside the volume's folder. The file-system redirection
// of a 32-bit process on 64-bit Windows applies unless the calling thread switched it off.
uint32_t ResolveHostPath(const Machine& m, StringView winPath, ResolvedPath& out);
uint32_t ResolveHostPath(StringView winPath, ResolvedPath& out);  // the current machine

// A host path (absolute, or relative to the process's folder) as a drive path through the volume
// whose folder is its longest matching root; empty when no volume holds it.
String HostPathToDrivePath(const Machine& m, const std::string& hostPath);
String HostPathToDrivePath(const std::string& hostPath);  // the current machine

// The calling thread's Wow64 file-system redirection switch (on by default).
bool Wow64RedirectionEnabled();
void SetWow64Redirection(bool enabled);

}  // namespace platform
