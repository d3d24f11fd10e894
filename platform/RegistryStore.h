#pragma once
// The registry facility of a machine (placeholder until the registry store lands).

namespace platform {

class Machine;

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
};

// Gives a freshly described machine its registry (called by the machine loader once the volumes
// and OS facts are known).
void AttachRegistry(Machine& m);

}  // namespace platform
