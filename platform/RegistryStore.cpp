#include "platform/RegistryStore.h"

#include "platform/Machine.h"

namespace platform {

void AttachRegistry(Machine&) {}

}  // namespace platform
