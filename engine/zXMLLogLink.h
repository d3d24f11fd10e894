#pragma once
// The engine's way into the XML logger of the engine thread context: the logger's class belongs
// to the investigation layer above, so that layer registers the two operations the engine needs
// (SetXMLLogLink, at start). Without a link, or without a logger in the context, the calls do
// nothing and answer false.

#include <cstdint>
#include <functional>

#include "rtl/RtlTypes.h"

class TXMLLogger;

struct TXMLLogLink {
  std::function<bool(TXMLLogger& ALogger, const String& ATagName, const String& AItemData)> AddItem;
  std::function<void(TXMLLogger& ALogger, const String& ATagName)> ClearByName;
};

void SetXMLLogLink(TXMLLogLink ALink);
bool HasXMLLogLink();

// On the calling thread's XML logger.
bool XMLLogAddItem(const String& ATagName, const String& AItemData);
void XMLLogClearByName(const String& ATagName);
// How many items the engine has handed to XMLLogAddItem in this process, logger or not: a search
// that writes one item per finding (the rootkit checks, the keylogger search) is measured by it.
uint64_t XMLLogItemsOffered();
