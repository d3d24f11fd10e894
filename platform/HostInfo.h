#pragma once
// What Linux says about the computer the program runs on, for the protocol and the window title
// when the examined machine is the host itself. Read once; a fact Linux does not give is empty.

#include <functional>
#include <string>
#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

struct HostFacts {
  String osName;  // os-release PRETTY_NAME ("Debian GNU/Linux 12 (bookworm)"), else NAME VERSION
  String kernel;  // uname's system name and release ("Linux 6.1.0-18-amd64")
  String architecture;     // uname's machine ("x86_64")
  String hostName;         // the host name as the system gives it
  String userName;         // the effective user
  bool superUser = false;  // the effective user id is 0
};

const HostFacts& Host();

// The effective user's entry of the user database (its name and home folder; empty when there is
// none), looked up once per user id: each look-up reads the name-service set-up and the database.
struct HostAccount {
  std::string name;
  std::string home;
};
HostAccount EffectiveUserAccount();

// The value of one key of an os-release text (quotes and backslash escapes undone); empty when
// the key is missing.
String OsReleaseValue(const std::string& AText, const std::string& AKey);

// A mounted file system of this computer, as the scan-zone tree shows it beside "/".
struct HostMount {
  std::string mountPoint;  // absolute, no trailing '/'
  std::string source;      // the device or the share
  std::string fsType;
  uint32_t driveType = 3;  // the Windows drive type it is shown as: fixed, removable, remote, CD
};

// The mounted file systems of a mount table text (the lines of /proc/self/mounts, octal escapes
// such as "\040" undone) that hold files of a disk or a share: those on a block device ("/dev/...")
// and network file systems. Left out: "/" itself, pseudo and memory file systems, the read-only
// images of packages (squashfs), anything below /proc, /sys and /dev; a mount point once, in
// table order. Drive types from the file system (iso9660 and udf: CD, network: remote), else
// fixed; ARemovable (when given) tells whether the device of a mount point is removable.
std::vector<HostMount> ParseHostMounts(
    const std::string& AText,
    const std::function<bool(const std::string& AMountPoint)>& ARemovable = nullptr);
// This computer's mounted file systems (ParseHostMounts of /proc/self/mounts, folders that can be
// reached only, removable devices from /sys).
std::vector<HostMount> HostMounts();

}  // namespace platform

namespace platform {

// Asks the kernel for what the main heap grows by from now on in huge pages, where it gives them
// on request (transparent huge pages in "madvise" mode): a report that builds tens of megabytes
// then touches a few dozen pages instead of thousands, each of them a fault (costly on a virtual
// machine). The heap is then no longer given back while the program runs. Nothing happens where
// the kernel has no such mode, and nothing more on a second call while the region lasts.
void PreferHugeHeapPages();

// Grows the process's table of descriptors at once to what a long run holds (up to 1,024, within
// the limit set for the process). Called first thing at start while the process has one thread:
// a table that grows later, in a process of several threads, makes the growing thread wait for
// the kernel's grace period (milliseconds each time, on a virtual machine more).
void ReserveDescriptorTable();

}  // namespace platform
