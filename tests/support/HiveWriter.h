#pragma once
// Writes a minimal empty hive file (base block and one bin holding the root key and its security
// cell), which hivex then opens and fills. hivex itself cannot create a hive.

#include <cstdint>
#include <string>

namespace testsupport {

// dirty: primary and secondary sequence numbers differ (the logs hold unwritten changes).
bool WriteEmptyHive(const std::string& path, bool dirty = false,
                    const std::string& rootName = "ROOT");
// A damaged hive whose root key lists itself as its only subkey (a loop in the key tree).
bool WriteLoopedHive(const std::string& path);

}  // namespace testsupport
