#pragma once
// File-name masks as the folder search of Windows matches them: "*" any run, "?" one character,
// without case. The Win32 rules apply on top: "*.*" matches every name (also one without a dot),
// "?" before a dot or at the end may match nothing ("a?.txt" matches "a.txt"), ".*" and ".?" at the
// end also match a name without extension, and a trailing "." ("*.") keeps names without a dot.

#include <vector>

#include "rtl/RtlTypes.h"

namespace platform {

bool MatchesFileMask(StringView name, StringView mask);

// A mask prepared once for many names (a folder search).
class FileMask {
 public:
  explicit FileMask(StringView mask);
  bool Matches(StringView name) const;

 private:
  std::vector<char16_t> expr_;
};

// True when the mask holds "*" or "?" (a mask without them names one entry).
bool HasWildcards(StringView mask);

}  // namespace platform
