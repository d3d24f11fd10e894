/*
 * Groups item lines under normalized tags in one list that keeps insertion order, and writes them
 * out as indented sections; adding and removing normalize the tag alike, so case and outer blanks
 * do not matter.
 */
#include "investigation/zXMLLogger.h"

#include "rtl/SysUtils.h"

TXMLLogger::TXMLLogger() = default;

TXMLLogger::~TXMLLogger() { Clear(); }

bool TXMLLogger::AddItem(const String& ATagName, const String& AItemData) {
  const String tag = Trim(UpperCase(ATagName));
  const String data = Trim(AItemData);
  if (data.empty()) return false;
  for (auto& t : TagList)
    if (t.first == tag) {
      t.second->Add(data);
      return true;
    }
  auto lines = std::make_unique<TStringList>();
  lines->Add(data);
  TagList.emplace_back(tag, std::move(lines));
  return true;
}

bool TXMLLogger::ClearByName(const String& ATagName) {
  const String tag = Trim(UpperCase(ATagName));
  for (auto it = TagList.begin(); it != TagList.end(); ++it)
    if (it->first == tag) {
      // The erase invalidates the iterator, so the loop must stop here; AddItem keeps tags unique,
      // so one removal is enough.
      TagList.erase(it);
      break;
    }
  return false;
}

void TXMLLogger::Clear() { TagList.clear(); }

void TXMLLogger::AddXMLData(TStrings& ALines) const {
  for (const auto& t : TagList) {
    ALines.Add(u" <" + t.first + u">");
    for (const String& line : *t.second) ALines.Add(u"  " + line);
    ALines.Add(u" </" + t.first + u">");
  }
}
