#pragma once
// Writes a minimal empty hive file (base block and one bin holding the root key and its security
// cell), which hivex then opens and fills. hivex itself cannot create a hive.

#include <cstdint>
#include <string>

namespace testsupport {

// dirty: primary and secondary sequence numbers differ (the logs hold unwritten changes).
bool WriteEmptyHive(const std::string& path, bool dirty = false,
                    const std::string& rootName = "ROOT");

}  // namespace testsupport
