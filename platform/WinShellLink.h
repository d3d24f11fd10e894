#pragma once
// The read side of the shell's link object: a shortcut file (".lnk") loaded read-only, its target
// path (from the link information, the target's item list or the environment-variable block) and
// its arguments. Every length and offset is checked against the file: a damaged shortcut is
// refused, never read past its end.

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"
#include "rtl/RtlTypes.h"

namespace win {

// GetPath flags.
constexpr DWORD SLGP_SHORTPATH = 0x1;
constexpr DWORD SLGP_UNCPRIORITY = 0x2;
constexpr DWORD SLGP_RAWPATH = 0x4;

}  // namespace win

namespace platform {

// What a shortcut holds, as read from its file.
struct ShellLinkData {
  String localPath;    // link information: local base path + common path suffix
  String networkPath;  // link information: network share name + "\" + common path suffix
  String idListPath;   // the target's item list: drive and file-system items
  String envTarget;    // environment-variable block, unexpanded
  String arguments;
  String workingDir;
  String relativePath;
  String description;
};

// Larger files are not taken for shortcuts.
constexpr size_t kMaxShellLinkSize = 1u << 20;

// Parses the bytes of a shortcut file; false when they are not a shortcut or are damaged.
bool ParseShellLink(const uint8_t* AData, size_t ASize, ShellLinkData& AOut);
// Loads the machine's file (a Windows path) read-only and parses it; false when it cannot be read,
// is larger than kMaxShellLinkSize or is not a shortcut.
bool LoadShellLink(const String& AFileName, ShellLinkData& AOut);
// The target path as the link object's GetPath gives it: the local path (the network path first
// with SLGP_UNCPRIORITY), else the item-list path, else the expanded environment-variable target
// (unexpanded with SLGP_RAWPATH); empty when the shortcut names no file-system target.
String ShellLinkTargetPath(const ShellLinkData& AData, win::DWORD AFlags);

}  // namespace platform
