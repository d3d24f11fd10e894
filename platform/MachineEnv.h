#pragma once
// The environment block of image and host machines beyond the defaults every machine gets (see
// README.md): an image adds the variables its hives keep, the host maps its own environment.

#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

class Machine;

// %name% replaced by the variable's value in the machine's environment block; a name the block
// does not hold stays as written.
String ExpandEnvironment(const Machine& m, StringView s);

// Image: the system variables of HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment,
// then the user's of HKEY_CURRENT_USER\Environment (the user's Path is appended to the system's),
// expandable values expanded against the block as it stands. TEMP and TMP among them: the
// machine's own temporary folders (the program's own files go through GetTempPathW, elsewhere).
void AddRegistryEnvironment(Machine& m);

// Simulated machine: TEMP and TMP alone from the same keys, unless machine.ini's [Environment]
// gives them (AGiven: the names it gives).
void AddRegistryTempFolders(Machine& m, const std::vector<String>& AGiven);

// Host: PATH becomes Path, each folder as a drive path, joined with ";"; every other variable of
// the host whose name the block does not hold yet is added as it is.
void AddHostEnvironment(Machine& m);

}  // namespace platform
