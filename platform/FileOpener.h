#pragma once
// The rtl file hook of the machine: TFileStream and the other rtl file users open Windows paths of
// the current machine through the same path resolution, share-mode table and faults as CreateFileW.

namespace platform {

// Installs the opener into rtl (done whenever a machine becomes current).
void InstallFileOpener();

}  // namespace platform
