/*
 * Builds the simulated machine completely and makes it current last, so that a registry text that
 * fails to parse throws while the earlier machine is still in place. The destructor swaps the
 * earlier one back, so nested objects must end in reverse order.
 */
#include "RegMachine.h"

#include <stdexcept>

#include "platform/RegText.h"

namespace testsupport {

ScopedRegistryMachine::ScopedRegistryMachine(bool is64, const std::string& regText,
                                             const String& userSid) {
  auto m = std::make_unique<platform::Machine>();
  m->kind = platform::MachineKind::Simulated;
  m->os.is64 = is64;
  m->os.userSid = userSid;
  m->os.computerName = u"TESTPC";
  m->os.userName = u"tester";
  platform::AttachRegistry(*m);
  if (!regText.empty()) {
    String error;
    if (!platform::LoadRegText(*m->registry, reinterpret_cast<const uint8_t*>(regText.data()),
                               regText.size(), error))
      throw std::runtime_error("bad registry text: " + UTF8Encode(error));
  }
  previous_ = platform::ExchangeCurrent(std::move(m));
}

ScopedRegistryMachine::~ScopedRegistryMachine() { platform::ExchangeCurrent(std::move(previous_)); }

// Acts on whichever machine is current at the call, not on one remembered by this object.
void ScopedRegistryMachine::SetStore(std::unique_ptr<platform::RegistryStore> store) const {
  platform::Current().registry = std::move(store);
}

}  // namespace testsupport
