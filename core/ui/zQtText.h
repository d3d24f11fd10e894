#pragma once
// Text between the system's String (UTF-16) and Qt's QString.

#include <QString>

#include "rtl/RtlTypes.h"

inline QString QStr(const String& s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
inline String StrQ(const QString& q) {
  return String(reinterpret_cast<const char16_t*>(q.utf16()), size_t(q.size()));
}
