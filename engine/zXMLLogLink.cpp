/*
 * Passes the engine's XML log items and tag clearing to the logger of the engine context through
 * two registered callbacks.
 */
#include "engine/zXMLLogLink.h"

#include <utility>

#include "core/zEngineContext.h"

namespace {
// Built on first use, so a link can be registered even during static initialisation.
TXMLLogLink& Link() {
  static TXMLLogLink link;
  return link;
}
uint64_t gItemsOffered = 0;
}  // namespace

// Replaces both callbacks together.
void SetXMLLogLink(TXMLLogLink ALink) { Link() = std::move(ALink); }
bool HasXMLLogLink() { return Link().AddItem && Link().ClearByName; }

bool XMLLogAddItem(const String& ATagName, const String& AItemData) {
  ++gItemsOffered;
  TXMLLogger* logger = EngineContext().XMLLogger.get();
  if (!logger || !Link().AddItem) return false;
  return Link().AddItem(*logger, ATagName, AItemData);
}

void XMLLogClearByName(const String& ATagName) {
  TXMLLogger* logger = EngineContext().XMLLogger.get();
  if (logger && Link().ClearByName) Link().ClearByName(*logger, ATagName);
}

uint64_t XMLLogItemsOffered() { return gItemsOffered; }
