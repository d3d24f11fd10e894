#pragma once
// The XML logger: item lines collected under section tags while a scan, a check or a script runs,
// so that the next system-check report carries them as extra sections of its XML document. The
// lines are stored and written as given (callers build complete elements with escaped values).

#include <memory>
#include <utility>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/RtlTypes.h"

class TXMLLogger {
 public:
  TXMLLogger();
  virtual ~TXMLLogger();
  TXMLLogger(const TXMLLogger&) = delete;
  TXMLLogger& operator=(const TXMLLogger&) = delete;

  // Appends the trimmed data to the tag (upper-cased, trimmed), creating the tag at the end of the
  // list; false and nothing changed for blank data.
  bool AddItem(const String& ATagName, const String& AItemData);
  // Removes the tag with its lines; the answer is false in every case.
  bool ClearByName(const String& ATagName);
  void Clear();
  // Every tag in list order: " <TAG>", each line after two blanks, " </TAG>".
  void AddXMLData(TStrings& ALines) const;

  // The tags in insertion order and their lines.
  int TagCount() const { return int(TagList.size()); }
  const String& TagName(int AIndex) const { return TagList.at(size_t(AIndex)).first; }
  const TStringList& TagLines(int AIndex) const { return *TagList.at(size_t(AIndex)).second; }

 private:
  std::vector<std::pair<String, std::unique_ptr<TStringList>>> TagList;
};
