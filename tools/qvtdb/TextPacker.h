#pragma once
// The text packer of the database builder: the inverse of ExpandPackedString (core/zPackedText.h)
// with the same dictionary.

#include <string>

namespace qvtdb {

// Packs 8-bit text. False (with a message) when the text holds a byte 1 to 6, which packed text
// cannot carry.
bool PackText(const std::string& plain, std::string& packed, std::string& error);

}  // namespace qvtdb
