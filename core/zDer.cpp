/*
 * Walks neighbouring DER items, one per call. Items point into the caller's bytes, which must
 * outlive them; nested contents need another reader over Data and Size.
 */
#include "core/zDer.h"

bool TDerReader::Next(TDerItem& item) {
  if (!p_ || pos_ >= n_ || n_ - pos_ < 2) {
    pos_ = n_;
    return false;
  }
  const size_t start = pos_;
  const uint8_t tag = p_[pos_];
  if ((tag & 0x1F) == 0x1F) {  // high tag numbers do not occur in the structures read here
    pos_ = n_;
    return false;
  }
  size_t at = pos_ + 1;
  size_t len = p_[at++];
  if (len & 0x80) {
    const size_t count = len & 0x7F;
    if (count == 0 || count > 4 || n_ - at < count) {  // indefinite or oversized lengths
      pos_ = n_;
      return false;
    }
    len = 0;
    // Length bytes run from high to low: 82 01 2C gives 0x012C, 300 content bytes.
    for (size_t i = 0; i < count; ++i) len = (len << 8) | p_[at++];
  }
  if (len > n_ - at) {
    pos_ = n_;
    return false;
  }
  item.Tag = tag;
  item.Data = p_ + at;
  item.Size = len;
  item.Raw = p_ + start;
  item.RawSize = at + len - start;
  pos_ = at + len;
  return true;
}
