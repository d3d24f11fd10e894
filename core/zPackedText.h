#pragma once
// Packed text: script texts and names inside several databases are stored with frequent words,
// line breaks, two frequent character pairs and GUIDs replaced by byte codes 1 to 6. This unit
// expands them; the dictionary is qvtkeys::kPackedDict (core/zQVTKeys.h).

#include "rtl/RtlTypes.h"

// Expands a packed 8-bit text. Codes whose operands are missing at the end of the text, and
// dictionary indices of 187 or more, are skipped (they append nothing).
AnsiString ExpandPackedString(const AnsiString& packed);

// The GUID text (36 characters, upper-case, no braces) of the first 16 bytes; empty when fewer
// than 16 bytes are given.
AnsiString GuidBytesToText(const AnsiString& bytes);
