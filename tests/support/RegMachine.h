#pragma once
// A simulated machine with an in-memory registry, current while the object lives (the machine it
// replaced comes back afterwards). For tests of everything that reads or writes the registry.

#include <memory>
#include <string>

#include "platform/Machine.h"
#include "platform/RegistryStore.h"

namespace testsupport {

class ScopedRegistryMachine {
 public:
  // regText: a .reg text (REGEDIT4 or version 5, UTF-8 bytes for the former are taken as the
  // machine's ANSI page) loaded into the fresh store; it must parse.
  explicit ScopedRegistryMachine(bool is64 = false, const std::string& regText = "",
                                 const String& userSid = u"S-1-5-21-100-200-300-1001");
  ~ScopedRegistryMachine();
  ScopedRegistryMachine(const ScopedRegistryMachine&) = delete;
  ScopedRegistryMachine& operator=(const ScopedRegistryMachine&) = delete;

  platform::Machine& machine() const { return platform::Current(); }
  platform::RegistryStore& store() const { return *platform::Current().registry; }
  // Replaces the registry (e.g. by a store with mounted hives).
  void SetStore(std::unique_ptr<platform::RegistryStore> store) const;

 private:
  std::unique_ptr<platform::Machine> previous_;
};

}  // namespace testsupport
