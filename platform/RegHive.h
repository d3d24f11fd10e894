#pragma once
// Hive files (the registry of an image machine) through hivex.
//
// Reading: the hive file is opened without following a link. A hive whose base block says a write
// did not complete (primary and secondary sequence numbers differ) is read with its transaction
// logs applied in memory (RegHiveLog.h) and stays read-only; a hive that does not read whole is
// read in part (the library's tolerant mode) and stays read-only; both come with a message.
//
// Writing: the first change of a run copies the hive to a backup, written whole under
// "<hive>.qvtbaknew" (created exclusively, synced, with the original's owner, mode and extended
// attributes) and renamed into place: "<hive>.qvtbak" when there is none (the hive before the
// program ever changed it, kept from then on), else "<hive>.qvtbak1" (the hive before the latest
// run of changes, replaced by each run). So a hive has two backups at most, and a run killed at
// any moment leaves no part of one under a backup's name. Changes are kept in memory: new and
// deleted keys at once, each key's values once per commit. A commit (Flush) writes the whole hive
// to "<hive>.qvtnew", created exclusively, with the key time stamps of the changes, reopens it and
// reads the changes back, gives it the original's owner, mode and attributes, syncs it and its
// folder, and only then renames it over the hive. A name of the folder taken by a link or a special
// file is never written through. Changes past what the format (or the hive library) can hold are
// refused when they are made, with a notice (Notices.h).

#include <memory>
#include <string>

#include "platform/RegistryStore.h"

namespace platform {

// nullptr (and a message) when the file cannot be used; a read-only hive comes with a message.
// With an image's folder as root (hostPath lying below it), every folder from the root to the
// hive is opened without following a link: a hive whose folder is reached through a link (one
// that may lead out of the image) is read through it, said in the message, and never written,
// nor its backups.
// AInformational (when given) tells whether the message only informs: the hive was read whole and
// stays read-only (a dirty hive read with its logs applied, a file that cannot be written), as
// against a hive that is damaged, was read without the changes its logs hold, or was skipped.
// AReadInPart (when given) tells the latter: the machine's registry was not read whole.
// Whatever a hive's logs hold, the hive is read: when the hive they give does not open, it is read
// as it stands, without them, and the message says why they were not used.
std::unique_ptr<RegHive> OpenHiveFile(const std::string& hostPath, String& message,
                                      const std::string& root = std::string(),
                                      bool* AInformational = nullptr, bool* AReadInPart = nullptr);

// True when the base block of the file says the hive's logs hold changes not yet in the hive.
bool HiveIsDirty(const std::string& hostPath);

}  // namespace platform
