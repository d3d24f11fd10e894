#pragma once
// The engine's XML log caught for tests (header only: the tests that include it link the engine):
// the engine context gets a stand-in XML logger, and the items written and the sections cleared
// through the XML log link land in two lists. SetXMLLogLink({}) and ctx.XMLLogger.reset() end it.

#include <string>
#include <utility>
#include <vector>

#include "core/zEngineContext.h"
#include "engine/zXMLLogLink.h"

namespace testsupport {

using XMLItems = std::vector<std::pair<String, String>>;  // (section tag, item text)

inline void RecordEngineXMLLog(XMLItems& AItems, std::vector<String>& ACleared) {
  static char anchor;
  EngineContext().XMLLogger =
      TOwned<TXMLLogger>(reinterpret_cast<TXMLLogger*>(&anchor), TSlotDeleter<TXMLLogger>{});
  SetXMLLogLink({[&AItems](TXMLLogger&, const String& tag, const String& data) {
                   AItems.push_back({tag, data});
                   return true;
                 },
                 [&ACleared](TXMLLogger&, const String& tag) { ACleared.push_back(tag); }});
}

}  // namespace testsupport
