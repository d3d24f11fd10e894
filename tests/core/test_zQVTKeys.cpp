// The fixed transforms of the system's file formats must be reversible for every byte, position
// and key: the writers and readers of databases, undo files and snapshots depend on it.

#include <gtest/gtest.h>

#include "core/zQVTKeys.h"

namespace {

TEST(QVTKeys, EveryTransformIsReversible) {
  const uint32_t positions[] = {0,   1,   15,  16,    29,    30,         255,
                                256, 511, 512, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
  for (uint32_t p : positions) {
    for (int key = 0; key < 256; key += 17) {
      for (int b = 0; b < 256; ++b) {
        const uint8_t v = uint8_t(b), k = uint8_t(key);
        for (int row = 0; row < qvtkeys::kDBKeyRows; ++row)
          ASSERT_EQ(qvtkeys::DBDescrambleByte(qvtkeys::DBScrambleByte(v, p, k, row), p, k, row), v);
        ASSERT_EQ(qvtkeys::BackupDescrambleByte(qvtkeys::BackupScrambleByte(v, p, k), p, k), v);
        ASSERT_EQ(qvtkeys::SnapshotDescrambleByte(qvtkeys::SnapshotScrambleByte(v, p, k), p, k), v);
      }
    }
  }
}

TEST(QVTKeys, TheTransformsDependOnPositionAndKey) {
  // A run of equal bytes must not come out as a run: the position and the key change each byte.
  int samePos = 0, sameKey = 0;
  for (uint32_t p = 30; p < 1030; ++p) {
    samePos += qvtkeys::DBScrambleByte(0, p, 7, 0) == qvtkeys::DBScrambleByte(0, p + 1, 7, 0);
    sameKey += qvtkeys::DBScrambleByte(0, p, 7, 0) == qvtkeys::DBScrambleByte(0, p, 8, 0);
  }
  EXPECT_LT(samePos, 20);
  EXPECT_LT(sameKey, 20);
  EXPECT_EQ(qvtkeys::kPackedDict.size(), 187u);
}

}  // namespace
