#pragma once
// Hive files (the registry of an image machine) through hivex. Reads come straight from the file;
// the first change copies the original to a backup beside it ("<hive>.qvtbak", never overwriting
// an older backup) and switches to a writable copy in memory; Flush writes the whole hive to
// "<hive>.qvtnew" and renames it over the hive only when that write succeeded. A hive whose base
// block says its logs hold unwritten changes (primary and secondary sequence numbers differ) is
// opened read-only; a file that is not a hive is refused.

#include <memory>
#include <string>

#include "platform/RegistryStore.h"

namespace platform {

// nullptr (and a message) when the file cannot be used; a read-only hive comes with a message.
std::unique_ptr<RegHive> OpenHiveFile(const std::string& hostPath, String& message);

// True when the base block of the file says the hive's logs hold changes not yet in the hive.
bool HiveIsDirty(const std::string& hostPath);

}  // namespace platform
