#pragma once
// What Linux says about the computer the program runs on, for the protocol and the window title
// when the examined machine is the host itself. Read once; a fact Linux does not give is empty.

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

// The value of one key of an os-release text (quotes and backslash escapes undone); empty when
// the key is missing.
String OsReleaseValue(const std::string& AText, const std::string& AKey);

}  // namespace platform
